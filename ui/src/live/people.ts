// The deck's members as the people list of a live card reads them from the sharing view.

export interface LiveMember {
  id: string;
  presence_key?: unknown;
  photo?: unknown;
}

/** The members of a sharing view's `people` that carry an id; anything else is skipped. */
export function live_members(people: unknown): LiveMember[] {
  if (!Array.isArray(people)) return [];
  return people.filter(
    (entry): entry is LiveMember =>
      typeof entry === 'object' && entry !== null && typeof (entry as { id?: unknown }).id === 'string',
  );
}
