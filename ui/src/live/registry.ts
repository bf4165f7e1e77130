// The service's registry of a live card: which rows, fields, languages and values make up the card.
// Reading checks every part and names the first bad one; projecting lays the live texts over it
// to give the card record the editor's form reads.
import { isRecord, isUuid } from './values';

export const ROW_KINDS = ['Card', 'Word', 'Part', 'Form', 'Example', 'Compare'] as const;
export type RowKind = (typeof ROW_KINDS)[number];
const FIELD_NAME = /^[a-z][a-z_]{0,31}$/;
const LANGUAGE_TAG = /^[A-Za-z0-9-]{1,35}$/;
const BASIC_FIELDS = new Set(['id', 'kind', 'text', 'meaning', 'note', 'tags', 'reverse']);

export interface RegistryRow {
  id: string;
  kind: RowKind;
  state: 'published' | 'pending';
  removed: boolean;
  purged?: true;
  order: string[];
  text: Record<string, string>;
  localized: Record<string, Record<string, string>>;
  lists: Record<string, { ids: string[]; present: boolean }>;
  values: Record<string, unknown>;
}

export interface Registry {
  version: 1;
  root: string;
  rows: Record<string, RegistryRow>;
}

export class RegistryError extends Error {
  override name = 'RegistryError';
  constructor(what: string) {
    super(`The card's structure couldn't be read: ${what}.`);
  }
}

function fail(what: string): never {
  throw new RegistryError(what);
}

function readRow(id: string, value: unknown): RegistryRow {
  if (!isRecord(value)) fail('a row');
  if (!isUuid(id) || value.id !== id) fail(`row ${id}`);
  const bad = (part: string): never => fail(`row ${id}'s ${part}`);
  const { kind, state, removed, purged, order, text, localized, lists, values } = value;
  if (!ROW_KINDS.includes(kind as RowKind)) bad('kind');
  if (state !== 'published' && state !== 'pending') bad('state');
  if (typeof removed !== 'boolean') bad('removal');
  if (purged !== undefined && purged !== true) bad('purge');
  if (!Array.isArray(order) || !order.every((name) => typeof name === 'string' && FIELD_NAME.test(name))) bad('order');
  if (!isRecord(text)) bad('text');
  for (const [name, leaf] of Object.entries(text as object)) {
    if (!FIELD_NAME.test(name) || !isUuid(leaf)) bad(name);
  }
  if (!isRecord(localized)) bad('translations');
  for (const [name, languages] of Object.entries(localized as object)) {
    if (!FIELD_NAME.test(name) || !isRecord(languages)) bad(name);
    for (const [language, leaf] of Object.entries(languages as object)) {
      if (!LANGUAGE_TAG.test(language) || !isUuid(leaf)) bad(name);
    }
  }
  if (!isRecord(lists)) bad('lists');
  for (const [name, list] of Object.entries(lists as object)) {
    if (!FIELD_NAME.test(name) || !isRecord(list) || typeof list.present !== 'boolean') bad(name);
    if (!Array.isArray(list.ids) || !list.ids.every(isUuid)) bad(name);
  }
  if (!isRecord(values)) bad('values');
  const row: RegistryRow = {
    id,
    kind: kind as RowKind,
    state: state as RegistryRow['state'],
    removed: removed as boolean,
    order: order as string[],
    text: text as Record<string, string>,
    localized: localized as Record<string, Record<string, string>>,
    lists: lists as RegistryRow['lists'],
    values: values as Record<string, unknown>,
  };
  if (purged === true) row.purged = true;
  return row;
}

/** Reads a registry as the service sends it; anything else throws a `RegistryError`. */
export function readRegistry(value: unknown): Registry {
  if (!isRecord(value)) fail('the registry');
  if (value.version !== 1) fail('its version');
  if (!isRecord(value.rows)) fail('its rows');
  const rows: Record<string, RegistryRow> = {};
  for (const [id, row] of Object.entries(value.rows)) rows[id] = readRow(id, row);
  for (const row of Object.values(rows)) {
    for (const [name, list] of Object.entries(row.lists)) {
      if (!list.ids.every((id) => id in rows)) fail(`row ${row.id}'s ${name}`);
    }
  }
  const root = value.root;
  if (typeof root !== 'string' || rows[root]?.kind !== 'Card') fail('its root');
  return { version: 1, root, rows };
}

const clean = (text: string) => text.trim().normalize('NFC');

/**
 * The card record the registry and the live texts make: starting at the root, each field in the
 * row's order; a basic card keeps only the fields a basic card has.
 */
export function projectCard(registry: Registry, textOf: (leaf: string) => string): Record<string, unknown> | null {
  const visit = (id: string, path: Set<string>, basic: boolean): Record<string, unknown> | null => {
    const row = registry.rows[id];
    if (!row || row.removed || row.purged || path.has(id)) return null;
    const inner = new Set(path).add(id);
    const out: Record<string, unknown> = {};
    for (const name of row.order) {
      if (basic && !BASIC_FIELDS.has(name)) continue;
      if (name in row.text) {
        const text = clean(textOf(row.text[name]));
        if (text !== '') out[name] = text;
        else if (row.values[name] === null) out[name] = null;
      } else if (name in row.localized) {
        const map: Record<string, string> = {};
        for (const [language, leaf] of Object.entries(row.localized[name])) {
          const text = clean(textOf(leaf));
          if (text !== '') map[language] = text;
        }
        if (Object.keys(map).length > 0) out[name] = map;
        else if (row.values[name] === null) out[name] = null;
      } else if (name in row.lists) {
        const list = row.lists[name];
        const items = list.ids.map((child) => visit(child, inner, false)).filter((r) => r !== null);
        if (items.length > 0 || list.present) out[name] = items;
      } else if (name in row.values) {
        out[name] = structuredClone(row.values[name]);
      }
    }
    return out;
  };
  const root = registry.rows[registry.root];
  return visit(registry.root, new Set(), root?.values.kind === 'basic');
}

/** The leaf of a field in the registry, if it has one. */
export function leafIn(registry: Registry, row: string, field: string, language?: string | null): string | null {
  const entry = registry.rows[row];
  if (!entry) return null;
  if (language) return entry.localized[field]?.[language] ?? null;
  return entry.text[field] ?? null;
}
