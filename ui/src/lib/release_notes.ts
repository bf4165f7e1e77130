// The application's own release notes, as the update panel and the what's-new note show them, and
// the sizes and progress of a download.

export type NoteBlock =
  | { kind: 'heading'; text: string }
  | { kind: 'list'; items: string[] }
  | { kind: 'paragraph'; text: string };

const MAX_NOTES = 4096;
const LIST_ITEM = /^[-*•]\s+(.*)$/u;
const HEADING = /^#{1,6}\s+(.*)$/;
// Control characters other than tab and line feed.
const CONTROL = /[\u0000-\u0008\u000b-\u001f\u007f-\u009f]/g;

/** Headings, lists and paragraphs of a notes text (at most its first 4096 characters). */
export function parse_release_notes(notes: string | null | undefined): NoteBlock[] {
  if (!notes) return [];
  const text = notes.slice(0, MAX_NOTES).replace(/\r\n?/g, '\n').replace(CONTROL, '');
  const blocks: NoteBlock[] = [];
  // Whether a paragraph line joins the paragraph before it: only when no blank line, list item or
  // heading came between. A list item joins the list just before it whatever came between.
  let open = false;
  for (const raw of text.split('\n')) {
    const line = raw.trim();
    if (line === '') {
      open = false;
      continue;
    }
    const last = blocks.at(-1);
    const item = LIST_ITEM.exec(line);
    if (item) {
      if (last?.kind === 'list') last.items.push(item[1]);
      else blocks.push({ kind: 'list', items: [item[1]] });
      open = false;
      continue;
    }
    const heading = HEADING.exec(line);
    if (heading) {
      blocks.push({ kind: 'heading', text: heading[1] });
      open = false;
      continue;
    }
    if (open && last?.kind === 'paragraph') last.text += ` ${line}`;
    else blocks.push({ kind: 'paragraph', text: line });
    open = true;
  }
  return blocks;
}

/** How far a download is, in whole percent; null while the total is unknown. */
export function download_percent(received: number, total: number | null | undefined): number | null {
  // A total of zero is a download of unknown size, as an absent one.
  if (total === null || total === undefined || total <= 0) return null;
  if (received >= total) return 100;
  return Math.min(99, Math.floor((received / total) * 100));
}

/** A byte count in megabytes with at most one decimal, in the language's number format. */
export function megabytes(bytes: number, dateLocale: string): string {
  return new Intl.NumberFormat(dateLocale, { maximumFractionDigits: 1 }).format(bytes / 1_000_000);
}
