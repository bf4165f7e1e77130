// The people who joined by link: the listing and receipt records, who can be chosen, and the
// removal that is shown as done only when its receipt matches the request.
import { describe, expect, it } from 'vitest';
import { BackendError } from '../src/lib/backend';
import { check_receipt, check_review, choosable, LinkMembersScreen, type RemovalRequest } from '../src/sharing/link_members.svelte';
import { link_side, state } from './link_fixtures';

const grant = (n: number) => `0000000${n.toString(16)}`.slice(-8) + '-0000-4000-8000-000000000000';

function member(n: number, extra: Record<string, unknown> = {}) {
  return { user: `u${n}`, grant: grant(n), name: `Person ${n}`, role: 'study', independent: false, ...extra };
}

describe('the link member records', () => {
  const many = (count: number) => Array.from({ length: count }, (_, index) => member(index + 1));
  it.each([
    ['no members', { revision: 0, members: [] }, true],
    ['100 members', { revision: 3, members: many(100) }, true],
    ['101 members', { revision: 3, members: many(101) }, false],
    ['a repeated user', { revision: 3, members: [member(1), member(2, { user: 'u1' })] }, false],
    ['a repeated grant', { revision: 3, members: [member(1), member(2, { grant: grant(1) })] }, false],
    ['an upper-case grant', { revision: 3, members: [member(1, { grant: grant(10).toUpperCase() })] }, false],
    ['a grant that is no UUID', { revision: 3, members: [member(1, { grant: 'g1' })] }, false],
    ['a blank name', { revision: 3, members: [member(1, { name: ' ' })] }, false],
    ['a user of 129 characters', { revision: 3, members: [member(1, { user: 'u'.repeat(129) })] }, false],
    ['an unknown role', { revision: 3, members: [member(1, { role: 'viewer' })] }, false],
    ['independent missing', { revision: 3, members: [member(1, { independent: undefined })] }, false],
    ['no revision', { members: [] }, false],
  ])('a listing with %s', (_name, value, valid) => {
    expect(check_review(value) !== null).toBe(valid);
  });

  const request: RemovalRequest = {
    operation_id: 'op',
    base_revision: 3,
    targets: [1, 2, 3].map((n) => ({ user: `u${n}`, grant: grant(n) })),
  };
  const receipt = (extra: Record<string, unknown> = {}) => ({ operation_id: 'op', revision: 4, removed: ['u1', 'u3'], kept: ['u2'], ...extra });
  it.each([
    ['that matches', receipt(), true],
    ['of another operation', receipt({ operation_id: 'other' }), false],
    ['with the listing revision', receipt({ revision: 3 }), false],
    ['two revisions on', receipt({ revision: 5 }), false],
    ['missing a target', receipt({ kept: [] }), false],
    ['naming a user twice', receipt({ kept: ['u1'] }), false],
    ['naming someone else', receipt({ kept: ['u9'] }), false],
    ['without kept', receipt({ kept: undefined }), false],
  ])('a receipt %s', (_name, value, valid) => {
    expect(check_receipt(value, request) !== null).toBe(valid);
  });

  it.each([
    ['a study member by link', member(1), true],
    ['an edit member', member(1, { role: 'edit' }), false],
    ['an owner', member(1, { role: 'owner' }), false],
    ['an independent member', member(1, { independent: true }), false],
  ])('%s can be chosen: %s', (_name, value, can) => {
    expect(choosable(check_review({ revision: 0, members: [value] })!.members[0])).toBe(can);
  });
});

async function members_screen(
  listing: Record<string, unknown>,
  remove: (input: Record<string, unknown>) => unknown,
) {
  const side = link_side({
    'study-link-read': () => state(),
    'study-link-members': () => listing,
    'study-link-remove-members': remove,
  });
  await side.channel.read('https://fernwick.app');
  const screen = new LinkMembersScreen(side.channel, () => 'op-1');
  return { ...side, screen };
}

describe('removing link access', () => {
  const listing = { revision: 7, members: [member(1), member(2, { role: 'edit' }), member(3), member(4, { independent: true }), member(5)] };

  it('sends the chosen members in the listing order and shows the receipt', async () => {
    const { screen, sent } = await members_screen(listing, () => ({ operation_id: 'op-1', revision: 8, removed: ['u1', 'u5'], kept: ['u3'] }));
    await screen.load();
    for (const n of [5, 2, 4, 1, 3]) screen.select(screen.review!.members.find((entry) => entry.user === `u${n}`)!);
    expect(screen.chosen.map((entry) => entry.user)).toEqual(['u1', 'u3', 'u5']);
    await screen.remove();
    expect(sent('study-link-remove-members')).toEqual([]);
    screen.review_selection();
    await screen.remove();
    expect(sent('study-link-remove-members')).toEqual([
      {
        account: 'acct', remote: 'r1', context: 'ctx', operation_id: 'op-1', base_revision: 7,
        targets: [1, 3, 5].map((n) => ({ user: `u${n}`, grant: grant(n) })),
      },
    ]);
    expect(screen.receipt).toMatchObject({ removed: ['u1', 'u5'], kept: ['u3'] });
    expect([screen.pending, screen.confirming, screen.problem]).toEqual([null, false, null]);
  });

  it('keeps a removal pending when the receipt carries the listing revision, and checks it again unchanged', async () => {
    let revision = 7;
    const { screen, sent } = await members_screen(listing, () => ({ operation_id: 'op-1', revision, removed: ['u1'], kept: [] }));
    await screen.load();
    screen.select(screen.review!.members[0]);
    screen.review_selection();
    await screen.remove();
    expect([screen.problem, screen.receipt, screen.can_retry]).toEqual(['unknown', null, true]);
    revision = 8;
    await screen.retry();
    const [first, second] = sent('study-link-remove-members');
    expect(second).toEqual(first);
    expect(screen.receipt?.removed).toEqual(['u1']);
  });

  it.each([
    ['changed', { server_code: 'LINK_GRANTS_CHANGED' }, 'conflict', false],
    ['limit', { retry_after_seconds: 5 }, 'rate-limited', true],
  ])('a failed removal with %s keeps it pending: %s', async (problem, data, code, kept) => {
    const { screen } = await members_screen(listing, () => {
      throw new BackendError('m', code as never, [], data);
    });
    await screen.load();
    screen.select(screen.review!.members[0]);
    screen.review_selection();
    await screen.remove();
    expect(screen.problem).toBe(problem);
    expect(screen.pending !== null).toBe(kept);
    screen.close();
  });
});
