import { describe, expect, it } from 'vitest';
import { LOCALES, messages } from '../src/lib/i18n/catalog';
import type { SharingMessages } from '../src/lib/i18n/sharing';

type Texts = SharingMessages;
type Case = [string, (t: Texts) => string, string];

// English texts whose wording depends on their arguments: singular and plural, the action, the role.
describe('sharing texts in English', () => {
  const en = messages('en').sharing;
  const cases: Case[] = [
    ['one invite', (t) => t.invitesOnTheirWay(1), 'The invite is on its way. It works for 14 days.'],
    ['three invites', (t) => t.invitesOnTheirWay(3), '3 invites are on their way. They work for 14 days.'],
    ['no cards to upload', (t) => t.factUploadSub(0), 'It has no cards yet; the ones you add follow.'],
    ['one card to upload', (t) => t.factUploadSub(1), 'Its one card, with its words, notes and examples.'],
    ['1,200 cards to upload', (t) => t.factUploadSub(1200), 'Its 1,200 cards, with their words, notes and examples.'],
    ['only the owner', (t) => t.sharedByYou(1), 'Shared by you · only you so far'],
    ['owner and others', (t) => t.sharedByYou(4), 'Shared by you · 4 people have access'],
    [
      'two drafts, copy kept',
      (t) => t.draftsStay(2, true),
      '2 drafts of yours stay on this PC. You’ll find them on this deck’s page.',
    ],
    [
      'one draft, copy removed',
      (t) => t.draftsStay(1, false),
      'A draft of yours stays on this PC. You’ll find it in Settings, under your account.',
    ],
    [
      'three changes, study only',
      (t) => t.unsentStudy(3),
      '3 changes to this deck on this PC can’t be sent, since you can only study this deck now. Keep them as drafts first.',
    ],
    ['one change still unsent', (t) => t.unsentStill(1), '1 change still hasn’t been sent. Send it again, or keep it as a draft.'],
    ['one change to let go', (t) => t.letThemGo(1), 'Let it go'],
    ['two changes to let go', (t) => t.letThemGo(2), 'Let them go'],
    ['a choice', (t) => t.cmdChoice('Kind', 'word'), 'Kind set to “word”'],
    ['held while confirming a stop', (t) => t.heldConfirming('stop'), 'Stopping sharing. It finishes once Fernwick reaches fernwick.app.'],
    ['held leave, any other state', (t) => t.heldRetaining('leave'), 'Leaving this deck…'],
    ['edit invitation', (t) => t.invitedYou('edit'), ' invited you to edit'],
    ['study invitation', (t) => t.roleLine('study', 'Mina'), 'You’ll be able to study it. Changes reach you by themselves.'],
    ['edit role line', (t) => t.roleLine('edit', 'Mina'), 'You’ll be able to edit it with Mina. Your study history stays on this PC.'],
    ['retired, file kept', (t) => t.retiredLater('Verbs', true), '“Verbs” is no longer shared on this PC. A copy of its file was kept in your library.'],
    ['retired, nothing kept', (t) => t.retiredLater('Verbs', false), '“Verbs” is no longer shared on this PC.'],
    ['drafts from a named deck', (t) => t.keptFrom('Verbs'), 'From “Verbs”'],
    ['drafts from an unnamed deck', (t) => t.keptFrom(null), 'From a deck you left'],
    ['two kept files', (t) => t.keptFiles(2), '2 copies of its file were kept in your library:'],
  ];
  it.each(cases)('%s', (_name, text, expected) => {
    expect(text(en)).toBe(expected);
  });
});

// Every language must carry what a text is about: a name, an address, a title or a count that it
// drops leaves the learner guessing.
describe('sharing texts keep their values in every language', () => {
  const cases: [string, (t: Texts) => string, string][] = [
    ['share title', (t) => t.shareTitle('Verbs'), 'Verbs'],
    ['already in', (t) => t.alreadyIn('ana@example.com'), 'ana@example.com'],
    ['bad address', (t) => t.badEmail('name@example.com'), 'name@example.com'],
    ['remove chip', (t) => t.removeChip('ana@example.com'), 'ana@example.com'],
    ['invited title', (t) => t.invitedTitle('ana@example.com'), 'ana@example.com'],
    ['remove confirm', (t) => t.removeConfirm('Mina'), 'Mina'],
    ['role for', (t) => t.roleFor('Mina'), 'Mina'],
    ['only owner', (t) => t.onlyOwner('Mina'), 'Mina'],
    ['shared by', (t) => t.sharedBy('Mina'), 'Mina'],
    ['edit role line', (t) => t.roleLine('edit', 'Mina'), 'Mina'],
    ['joined', (t) => t.joined('Verbs'), 'Verbs'],
    ['retired', (t) => t.retiredLater('Verbs', true), 'Verbs'],
    ['kept on', (t) => t.keptOn('hola'), 'hola'],
    ['kept from', (t) => t.keptFrom('Verbs'), 'Verbs'],
    ['field added', (t) => t.cmdField('Note'), 'Note'],
    ['choice', (t) => t.cmdChoice('Kind', 'word'), 'word'],
    ['invites', (t) => t.invitesOnTheirWay(7), '7'],
    ['people', (t) => t.sharedByYou(7), '7'],
    ['cards to upload', (t) => t.factUploadSub(7), '7'],
    ['unsent', (t) => t.unsentSend(7), '7'],
    ['unsent again', (t) => t.unsentStill(7), '7'],
    ['unsent, ended', (t) => t.unsentEnded(7), '7'],
    ['unsent, study', (t) => t.unsentStudy(7), '7'],
    ['unsent, here', (t) => t.unsentHere(7), '7'],
    ['without text', (t) => t.commandsLead(7), '7'],
    ['drafts', (t) => t.draftsStay(7, true), '7'],
    ['kept files', (t) => t.keptFiles(7), '7'],
    ['site', (t) => t.stopConfirm, 'fernwick.app'],
    ['site while confirming', (t) => t.heldConfirming('leave'), 'fernwick.app'],
  ];
  const rows = LOCALES.flatMap((locale) => cases.map(([name, text, value]) => [locale, name, text, value] as const));
  it.each(rows)('%s: %s', (locale, _name, text, value) => {
    expect(text(messages(locale).sharing)).toContain(value);
  });

  it.each(LOCALES)('%s tells stopping from leaving', (locale) => {
    const t = messages(locale).sharing;
    for (const held of [t.heldConfirming, t.heldRetaining, t.heldOpenElsewhere, t.heldIdentity, t.heldUnsent]) {
      expect(held('stop')).not.toBe(held('leave'));
    }
    expect(t.invitedYou('edit')).not.toBe(t.invitedYou('study'));
    expect(t.draftsStay(2, true)).not.toBe(t.draftsStay(2, false));
  });
});
