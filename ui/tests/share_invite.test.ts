// Inviting people from the share panel, the owner's member and invitation actions, the panel's
// closing on a changed context, and the invitation overlay, each over a fake native side.
import { flushSync } from 'svelte';
import { describe, expect, it } from 'vitest';
import { app_context } from '../src/components/context';
import { BackendError, NativeBackend } from '../src/lib/backend';
import { AppController, type AccountState } from '../src/lib/controller.svelte';
import { WindowFrame } from '../src/lib/frame.svelte';
import { messages } from '../src/lib/i18n/catalog';
import InviteOverlay from '../src/sharing/InviteOverlay.svelte';
import SharePanel from '../src/sharing/SharePanel.svelte';
import { incoming_invitation, joined_deck } from '../src/sharing/invitation';
import { add_text, help_line, key_action, valid_address, type Chip } from '../src/sharing/invite_chips';
import { FakeBridge } from './fake_bridge';
import { mount_component, settle } from './mounting';

const m = messages('en').sharing;
const ANA: AccountState = { state: 'signed_in', account: { id: 'u1', name: 'Ana', email: 'Ana@Example.com' } };

type Handler = (args: Record<string, unknown>) => unknown;

function controller(bridge: FakeBridge, account: AccountState) {
  const app = new AppController({ backend: new NativeBackend(bridge), frame: new WindowFrame(bridge), systemLanguages: ['en'] });
  app.library = { folder: '/lib', decks: [{ id: 'd', title: 'Verbs', language: 'es', cards: 12, file: 'Verbs.json' }] } as never;
  app.account = account;
  return app;
}

function openPanel(answer: Handler, account: AccountState = ANA) {
  const bridge = new FakeBridge().on('sharing_request', (args) => answer(args));
  const app = controller(bridge, account);
  app.overlay = { name: 'share', deck: 'd' };
  const { target } = mount_component(SharePanel, { props: { deck: 'd' }, context: app_context(app) });
  flushSync();
  const requests = (action: string) =>
    bridge.calls.filter((call) => call.args.action === action).map((call) => call.args.input as Record<string, unknown>);
  return { app, bridge, target, requests };
}

const ownerView = {
  state: 'shared',
  role: 'owner',
  owner: { id: 'u1', name: 'Ana' },
  remote: '5f0c1c6e-8a51-4c1e-9d7a-1c2b3d4e5f60',
  people: [
    { id: 'u1', name: 'Ana', email: 'ana@example.com', role: 'owner', you: true },
    { id: 'u2', name: 'Ann', email: 'ann@example.org', role: 'edit' },
    { id: 'u3', name: 'Bo', email: 'bo@example.org', role: 'study' },
  ],
  invites: [
    { id: 'i1', email: 'cy@example.org', role: 'edit', state: 'invited' },
    { id: 'i2', email: 'di@example.org', role: 'study', state: 'failed' },
  ],
  requests: [],
  sync: { state: 'saved' },
  leaving: null,
  file_sync: { available: false, enabled: false, token: 't', state: 'off', last_shared: null },
};

/** An owner's panel whose view answers every action; `fail` makes the named action fail. */
function ownerPanel(fail: string | null = null) {
  return openPanel((args) => {
    if (args.action === fail) throw { code: 'offline', message: 'The service could not be reached.' };
    return ownerView;
  });
}

function editor(target: HTMLElement) {
  const input = target.querySelector('[data-invite-input]') as HTMLInputElement;
  const type = (text: string) => {
    input.value = text;
    input.dispatchEvent(new Event('input', { bubbles: true }));
    flushSync();
  };
  const press = (key: string) => {
    const event = new KeyboardEvent('keydown', { key, bubbles: true, cancelable: true });
    input.dispatchEvent(event);
    flushSync();
    return event.defaultPrevented;
  };
  const paste = (text: string) => {
    const event = new Event('paste', { bubbles: true, cancelable: true });
    Object.defineProperty(event, 'clipboardData', { value: { getData: () => text } });
    input.dispatchEvent(event);
    flushSync();
    return event.defaultPrevented;
  };
  const chips = () =>
    [...target.querySelectorAll('[data-invite-chip]')].map(
      (chip) => `${chip.querySelector('span')?.textContent}${chip.getAttribute('data-invite-chip') === 'invalid' ? ' (invalid)' : ''}`,
    );
  const send = target.querySelector('[data-invite-send]') as HTMLButtonElement;
  const help = () => target.querySelector('[data-invite-help]')?.textContent;
  return { input, type, press, paste, chips, send, help };
}

describe('invitation chips', () => {
  it.each([
    ['ann@example.org', true],
    ['x.y@mail.example.co.uk', true],
    ['  ann@example.org  ', true],
    ['carl', false],
    ['@example.org', false],
    ['ann@example.o', false],
    ['ann@exampleorg', false],
    ['ann@@example.org', false],
    ['ann@ex@ample.org', false],
    ['an n@example.org', false],
  ])('%j is valid: %s', (address, valid) => {
    expect(valid_address(address)).toBe(valid);
  });

  const taken = { self: 'Ana@Example.com', others: new Set(['ann@example.org', 'cy@example.org']) };
  it.each([
    ['splits and lower-cases', [], 'ANN@EXAMPLE.NET, bob@example.org;  carl\n', ['ann@example.net', 'bob@example.org', 'carl (invalid)'], null],
    ['skips a chip already there', [{ email: 'bob@example.org', valid: true }], 'BOB@example.org dee@example.org', ['bob@example.org', 'dee@example.org'], null],
    ['refuses the own address', [], 'ANA@example.com', [], m.thatsYou],
    ['refuses a member', [], 'Ann@Example.org', [], 'ann@example.org already has access.'],
    ['refuses a pending invitation', [], 'cy@example.org, eve@example.org', ['eve@example.org'], 'cy@example.org already has access.'],
    ['drops empty pieces', [], ' ,; ', [], null],
  ] as [string, Chip[], string, string[], string | null][])('%s', (_name, before, text, after, note) => {
    const added = add_text(before, text, taken, m);
    expect(added.chips.map((chip) => `${chip.email}${chip.valid ? '' : ' (invalid)'}`)).toEqual(after);
    expect(added.note?.text ?? null).toBe(note);
  });

  const good: Chip[] = [{ email: 'a@b.cd', valid: true }];
  const bad: Chip[] = [{ email: 'carl', valid: false }];
  it.each([
    ['Enter', 'a@b.cd', [], false, 'add'],
    [',', 'a', [], false, 'add'],
    [' ', 'a', [], false, 'add'],
    [';', 'a', [], false, 'add'],
    [',', '  ', [], false, null],
    ['Enter', '', good, false, 'send'],
    ['Enter', ' ', bad, false, null],
    ['Enter', '', [], false, null],
    ['Backspace', '', good, false, 'remove-last'],
    ['Backspace', '', [], false, null],
    ['Backspace', 'a', good, false, null],
    ['Enter', 'a@b.cd', [], true, null],
  ] as [string, string, Chip[], boolean, string | null][])('%j with %j typed and %j: %s', (key, typed, chips, isComposing, action) => {
    expect(key_action({ key, isComposing }, typed, chips)).toBe(action);
  });

  it('prefers the address rule, then the note, then the role help', () => {
    const note = { text: m.thatsYou, error: false };
    expect(help_line(bad, note, 'study', m)).toEqual({ text: 'Enter an email address, like name@example.com.', error: true });
    expect(help_line(good, note, 'study', m)).toEqual(note);
    expect(help_line(good, null, 'edit', m).text).toBe(m.editHelp);
    expect(help_line([], null, 'study', m).text).toBe(m.studyHelp);
  });
});

describe('the invitation editor', () => {
  it('turns typed addresses into lower-case chips and blocks "Invite" while one is invalid', async () => {
    const { target, requests } = ownerPanel();
    await settle();
    const box = editor(target);
    expect(box.input.placeholder).toBe('Add people by email');
    box.type('ANN@EXAMPLE.ORG, bob@example.org; carl');
    expect(box.press('Enter')).toBe(true);
    // Ann is a member already; the address typed here is the issue's own example.
    expect(box.chips()).toEqual(['bob@example.org', 'carl (invalid)']);
    expect(box.help()).toBe('Enter an email address, like name@example.com.');
    expect(box.send.disabled).toBe(true);
    expect(box.input.placeholder).toBe('');
    expect(target.querySelector('[data-invite-box]')?.classList.contains('invalid')).toBe(true);
    // Enter with nothing typed sends nothing while a chip is invalid.
    box.press('Enter');
    await settle();
    expect(requests('invite')).toEqual([]);
    box.press('Backspace');
    expect(box.chips()).toEqual(['bob@example.org']);
    expect(box.send.disabled).toBe(false);
  });

  it('gives three lower-case chips for three new addresses, the word without "@" marked invalid', async () => {
    const { target } = openPanel(() => ({ ...ownerView, people: ownerView.people.slice(0, 1), invites: [] }));
    await settle();
    const box = editor(target);
    box.type('ANN@EXAMPLE.ORG, bob@example.org; carl');
    box.press('Enter');
    expect(box.chips()).toEqual(['ann@example.org', 'bob@example.org', 'carl (invalid)']);
    expect(box.send.disabled).toBe(true);
  });

  it.each([
    ['the own address', 'ana@EXAMPLE.com', m.thatsYou],
    ['a member', 'Ann@example.org', 'ann@example.org already has access.'],
  ])('says so for %s and adds no chip', async (_name, typed, note) => {
    const { target } = ownerPanel();
    await settle();
    const box = editor(target);
    box.type(typed);
    box.press(',');
    expect(box.chips()).toEqual([]);
    expect(box.help()).toBe(note);
    expect(box.input.value).toBe('');
  });

  it.each([
    [['ann@example.net', 'bob@example.net', 'cat@example.net'], 'study', '3 invites are on their way. They work for 14 days.'],
    [['ann@example.net'], 'edit', 'The invite is on its way. It works for 14 days.'],
  ])('invites %j to %s', async (emails, role, note) => {
    const { target, requests } = ownerPanel();
    await settle();
    const box = editor(target);
    if (role === 'edit') (target.querySelector('[data-invite-role="edit"]') as HTMLButtonElement).click();
    flushSync();
    // With more than one, the last address stays typed: sending adds it first.
    box.type(emails[0]);
    box.press(' ');
    box.type(emails.slice(1).join(' '));
    box.send.click();
    await settle();
    expect(requests('invite')).toEqual([{ emails, role }]);
    expect(box.chips()).toEqual([]);
    expect(box.help()).toBe(note);
    expect(document.activeElement).toBe(box.input);
  });

  it('sends with Enter on an empty input', async () => {
    const { target, requests } = ownerPanel();
    await settle();
    const box = editor(target);
    box.type('eve@example.net');
    box.press('Enter');
    box.press('Enter');
    await settle();
    expect(requests('invite')).toEqual([{ emails: ['eve@example.net'], role: 'study' }]);
  });

  it('keeps what was typed before a paste of several addresses, ahead of the pasted ones', async () => {
    const { target } = ownerPanel();
    await settle();
    const box = editor(target);
    box.type('eve@example.net');
    expect(box.paste('fay@example.net\ngus@example.net')).toBe(true);
    expect(box.chips()).toEqual(['eve@example.net', 'fay@example.net', 'gus@example.net']);
    expect(box.input.value).toBe('');
    // A single address is pasted into the input as usual.
    expect(box.paste(' hal@example.net ')).toBe(false);
  });

  it('adds the typed text when the input is left', async () => {
    const { target } = ownerPanel();
    await settle();
    const box = editor(target);
    box.type('Eve@example.net');
    box.input.dispatchEvent(new FocusEvent('blur'));
    flushSync();
    expect(box.chips()).toEqual(['eve@example.net']);
  });

  it('keeps the chips and explains a failed invitation', async () => {
    const { target } = ownerPanel('invite');
    await settle();
    const box = editor(target);
    box.type('eve@example.net');
    box.press('Enter');
    box.send.click();
    await settle();
    expect(box.chips()).toEqual(['eve@example.net']);
    expect(box.help()).toBe('The service could not be reached.');
    expect(target.querySelector('[data-invite-help]')?.classList.contains('error')).toBe(true);
  });
});

describe('the people with access', () => {
  const rows = (target: HTMLElement) =>
    [...target.querySelectorAll('[data-share-people] li')].map((li) => ({
      who: li.querySelector('.who')?.textContent?.replace(/\s+/g, ' ').trim(),
      select: li.querySelector('select')?.getAttribute('aria-label') ?? null,
      buttons: [...li.querySelectorAll('button')].map((button) => button.getAttribute('aria-label') ?? button.textContent?.trim()),
      title: li.getAttribute('title'),
    }));

  it('lets the owner change roles and manage invitations, never on the own row', async () => {
    const { target } = ownerPanel();
    await settle();
    expect(rows(target)).toEqual([
      { who: 'Ana (you) ana@example.com', select: null, buttons: [], title: null },
      { who: 'Ann ann@example.org', select: 'Access for Ann', buttons: ['Remove access: Ann'], title: null },
      { who: 'Bo bo@example.org', select: 'Access for Bo', buttons: ['Remove access: Bo'], title: null },
      {
        who: 'cy@example.org Invited · Can edit. Sent to cy@example.org. Delivery isn’t confirmed.',
        select: null,
        buttons: ['Cancel invite: cy@example.org'],
        title: 'Sent to cy@example.org. Delivery isn’t confirmed.',
      },
      {
        who: 'di@example.org Couldn’t send the invite',
        select: null,
        buttons: ['Resend', 'Cancel invite: di@example.org'],
        title: null,
      },
    ]);
    expect(target.textContent).not.toContain('can change who has access');
  });

  it('sends role, removal, resend and cancel with the ids they concern', async () => {
    const { target, requests } = ownerPanel();
    await settle();
    const select = target.querySelectorAll<HTMLSelectElement>('[data-person-role]')[1];
    expect(select.value).toBe('study');
    select.value = 'edit';
    select.dispatchEvent(new Event('change', { bubbles: true }));
    (target.querySelector('[data-invite-resend]') as HTMLButtonElement).click();
    (target.querySelectorAll<HTMLButtonElement>('[data-invite-cancel]')[0]).click();
    // Removal waits for a confirmation, which "Cancel" withdraws.
    (target.querySelectorAll<HTMLButtonElement>('[data-person-remove]')[0]).click();
    flushSync();
    expect(target.textContent).toContain('Ann stops getting changes. The copy already on their computer stays there.');
    const cancel = [...target.querySelectorAll<HTMLButtonElement>('[data-share-people] button')].find((b) => b.textContent?.trim() === 'Cancel');
    cancel!.click();
    flushSync();
    expect(target.querySelector('[data-person-remove-confirm]')).toBeNull();
    (target.querySelectorAll<HTMLButtonElement>('[data-person-remove]')[0]).click();
    flushSync();
    (target.querySelector('[data-person-remove-confirm]') as HTMLButtonElement).click();
    await settle();
    expect(requests('role')).toEqual([{ member: 'u3', role: 'edit' }]);
    expect(requests('resend')).toEqual([{ invite: 'i2' }]);
    expect(requests('cancel')).toEqual([{ invite: 'i1' }]);
    expect(requests('remove')).toEqual([{ member: 'u2' }]);
  });

  it('takes the view a change answers', async () => {
    let cancelled = false;
    const { target } = openPanel((args) => {
      if (args.action === 'cancel') cancelled = true;
      return cancelled ? { ...ownerView, invites: [] } : ownerView;
    });
    await settle();
    (target.querySelectorAll<HTMLButtonElement>('[data-invite-cancel]')[0]).click();
    await settle();
    expect(target.querySelectorAll('[data-person="invite"]')).toHaveLength(0);
  });

  it('shows a failed change as an error notification and keeps the list', async () => {
    const { app, target } = ownerPanel('remove');
    await settle();
    (target.querySelectorAll<HTMLButtonElement>('[data-person-remove]')[0]).click();
    flushSync();
    (target.querySelector('[data-person-remove-confirm]') as HTMLButtonElement).click();
    await settle();
    expect(app.toasts.map((toast) => [toast.message, toast.tone])).toEqual([['The service could not be reached.', 'error']]);
    expect(target.querySelectorAll('[data-person="member"]')).toHaveLength(3);
  });

  it('gives a member without the owner role no editor, no role select and no remove button', async () => {
    const { target } = openPanel(() => ({
      ...ownerView,
      role: 'edit',
      people: ownerView.people.map((person) => ({ ...person, you: person.id === 'u2' })),
      invites: [],
    }));
    await settle();
    expect(target.querySelector('[data-invite-editor]')).toBeNull();
    expect(target.querySelector('[data-share-people] select, [data-share-people] button')).toBeNull();
    expect(target.querySelector('[data-share-people]')?.nextElementSibling?.textContent).toBe('Only Ana can change who has access.');
  });

  it.each([
    ['the owner', 'owner', ['u1', 'u2', 'u3']],
    ['a learner whose access has ended', null, []],
  ])('asks for the photos %s may see, never for invited addresses', async (_name, role, seen) => {
    const { app, target } = openPanel(() => ({ ...ownerView, role }));
    const asked: string[] = [];
    app.photos.see = (subject: string) => {
      asked.push(subject);
      return () => {};
    };
    await settle();
    expect(target.querySelectorAll('[data-share-people] li')).toHaveLength(5);
    expect(asked).toEqual(seen);
  });

  it('hides the invitation editor while a leave or stop request is open', async () => {
    const { target } = openPanel(() => ({ ...ownerView, leaving: { action: 'stop', keep_copy: true, state: 'confirming', kept: [] } }));
    await settle();
    expect(target.querySelector('[data-invite-editor]')).toBeNull();
  });
});

describe('the share panel around the account', () => {
  const BEA: AccountState = { state: 'signed_in', account: { id: 'u9', name: 'Bea', email: 'bea@example.com' } };
  it.each([
    ['signing out', ANA, { state: 'signed_out' } as AccountState, true],
    ['another account', ANA, BEA, true],
    ['going offline with the same account', ANA, { ...ANA, state: 'offline' } as AccountState, false],
    ['signing in when nobody was signed in', { state: 'signed_out' } as AccountState, ANA, false],
  ])('%s closes it: %s', async (_name, before, after, closes) => {
    const { app } = openPanel(() => ({ state: 'local' }), before);
    await settle();
    app.account = after;
    flushSync();
    expect(app.overlay === null).toBe(closes);
  });

  it('shows a pending sign-in code split by an en dash and hides "Sign in"', async () => {
    const pending = { state: 'pending', flow: { user_code: 'WDJBMJHT', verification_uri: 'https://x', expires_at: 9e12 } } as AccountState;
    const { target } = openPanel(() => ({ state: 'local' }), pending);
    await settle();
    expect(target.querySelector('[data-share-code]')?.textContent).toBe('WDJB\u2013MJHT');
    expect([...target.querySelectorAll('footer button')].map((button) => button.textContent?.trim())).toEqual(['Cancel']);
  });
});

describe('the invitation overlay', () => {
  const incoming = [
    { id: 'v1', deck_title: 'Kanji', from: { id: 'u2', name: 'Mina' }, role: 'edit', cards: 1 },
    { id: 'v2', deck_title: 'Verbs', from: { id: 'u3', name: 'Jo' }, role: 'owner', cards: 40 },
  ];

  function openInvite(id: string, answer: Handler = () => ({ id: 'k', title: 'Kanji' })) {
    let joins = 0;
    let release: () => void = () => {};
    const bridge = new FakeBridge()
      .on('sharing_request', (args) => {
        if (args.action === 'incoming') return incoming;
        if (args.action === 'shared-decks') return [];
        if (args.action === 'join') {
          joins += 1;
          return new Promise((done) => (release = () => done(answer(args))));
        }
        return answer(args);
      })
      .on('library', () => ({ folder: '/lib', decks: [{ id: 'k', title: 'Kanji', language: 'ja' }] }))
      .on('settings', () => ({ languages: ['en'] }));
    const app = controller(bridge, ANA);
    app.incoming = incoming;
    app.overlay = { name: 'invite', invite: id };
    const { target } = mount_component(InviteOverlay, { props: { invite: id }, context: app_context(app) });
    flushSync();
    const buttons = () =>
      [...target.querySelectorAll<HTMLButtonElement>('footer button')].map((b) => [b.textContent?.trim(), b.disabled]);
    return { app, bridge, target, buttons, joins: () => joins, release: () => release() };
  }

  it.each([
    ['v1', 'Kanji', 'Mina invited you to edit', '1 card', 'You’ll be able to edit it with Mina. Your study history stays on this PC.'],
    ['v2', 'Verbs', 'Jo invited you to study', '40 cards', 'You’ll be able to study it. Changes reach you by themselves.'],
  ])('shows invitation %s', (id, title, from, cards, line) => {
    const { target } = openInvite(id);
    expect(target.querySelector('h2')?.textContent).toBe(title);
    const lines = [...target.querySelectorAll('[data-invite] p')].map((p) => p.textContent?.trim());
    expect(target.querySelector('[data-invite-from]')?.textContent).toBe(from);
    expect(lines.slice(1)).toEqual([cards, line, m.joinNote]);
  });

  it('sends one join for a double click, then opens the deck page and names the deck', async () => {
    const { app, target, buttons, joins, release, bridge } = openInvite('v1');
    const join = target.querySelector('[data-invite-join]') as HTMLButtonElement;
    join.click();
    join.click();
    flushSync();
    expect(buttons()).toEqual([['Decline invite', false], ['Not now', false], ['Joining…', true]]);
    release();
    await settle();
    expect(joins()).toBe(1);
    expect(bridge.commands()).toContain('library');
    expect(app.route).toEqual({ name: 'deck', id: 'k' });
    expect(app.overlay).toBeNull();
    expect(app.toasts.map((toast) => toast.message)).toEqual(['“Kanji” is in your library.']);
  });

  it('keeps the overlay open with the error when joining fails, and when the answer is unreadable', async () => {
    for (const answer of [
      () => Promise.reject({ code: 'not-found', message: 'That invite is no longer valid.' }),
      () => ({ title: 'Kanji' }),
    ]) {
      const { app, target, release } = openInvite('v1', answer as Handler);
      (target.querySelector('[data-invite-join]') as HTMLButtonElement).click();
      release();
      await settle();
      expect(app.overlay).toEqual({ name: 'invite', invite: 'v1' });
      expect(target.querySelector('[role="alert"]')?.textContent).not.toBe('');
      expect((target.querySelector('[data-invite-join]') as HTMLButtonElement).disabled).toBe(false);
    }
  });

  it('declines without a confirmation', async () => {
    const { app, target, bridge } = openInvite('v1', () => null);
    (target.querySelector('[data-invite-decline]') as HTMLButtonElement).click();
    await settle();
    expect(bridge.calls.find((call) => call.args.action === 'decline')?.args.input).toEqual({ invite: 'v1' });
    expect(app.overlay).toBeNull();
    expect(app.toasts.map((toast) => toast.message)).toEqual(['Invite declined']);
  });

  it('waits with disabled buttons for an invitation not in the list', () => {
    const { target, buttons } = openInvite('gone');
    expect(target.querySelector('h2')?.textContent).toBe('Shared with you');
    expect(target.querySelector('[data-invite]')?.textContent?.trim()).toBe('…');
    expect(buttons()).toEqual([['Decline invite', true], ['Not now', false], ['Join deck', true]]);
  });

  it('reads invitations and join answers field by field', () => {
    expect(incoming_invitation([null, { id: 'x', role: 'edit', cards: -1 }], 'x')).toEqual({
      id: 'x',
      title: '',
      from: { id: '', name: '' },
      role: 'edit',
      cards: 0,
    });
    expect(joined_deck({ id: 'k', title: 'Kanji' })).toEqual({ id: 'k', title: 'Kanji' });
    for (const answer of [null, [], { id: '', title: 'x' }, { id: 'k' }]) {
      expect(() => joined_deck(answer)).toThrow(BackendError);
    }
  });
});
