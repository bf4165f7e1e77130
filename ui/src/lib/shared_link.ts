// Shared-deck links on the service's site: which texts are accepted as a link to a shared deck or
// an invitation, and what they point at.
import { SITE_ORIGIN } from './site';

export interface LinkTarget {
  kind: 'decks' | 'invites';
  id: string;
}

const UUID = /^[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}$/;
const NIL_UUID = '00000000-0000-0000-0000-000000000000';
const LOCALE_SEGMENTS = ['', '/en', '/de', '/fr', '/es', '/ko', '/ja'];

/** A lower-case UUID in the 8-4-4-4-12 form other than the nil UUID. */
export function is_link_uuid(value: unknown): value is string {
  return typeof value === 'string' && UUID.test(value) && value !== NIL_UUID;
}

/** The target of a shared-deck or invitation link on the site, or null when `text` is none. */
export function parse_shared_link(text: string, origin: string = SITE_ORIGIN): LinkTarget | null {
  if (text.length > 2048) return null;
  let url: URL;
  try {
    url = new URL(text.trim());
  } catch {
    return null;
  }
  if (url.origin !== origin || url.username !== '' || url.password !== '') return null;
  if (!LOCALE_SEGMENTS.some((segment) => url.pathname === `${segment}/shared/`)) return null;
  const fragment = url.hash.replace(/^#/, '');
  const query = url.search.replace(/^\?/, '');
  if (fragment !== '' && query !== '') return null;
  const parameters = [...new URLSearchParams(fragment !== '' ? fragment : query)];
  if (parameters.length !== 1) return null;
  const [name, value] = parameters[0];
  if (!is_link_uuid(value)) return null;
  if (fragment !== '' && name !== 'invite') return null;
  if (name === 'deck') return { kind: 'decks', id: value };
  if (name === 'invite') return { kind: 'invites', id: value };
  return null;
}
