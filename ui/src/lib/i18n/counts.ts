// Numbers inside texts: written with the grouping of the language's locale.

/** A function that makes its value on the first call and answers that same value ever after. */
export function once<T>(make: () => T): () => T {
  let made: { value: T } | null = null;
  return () => (made ??= { value: make() }).value;
}

/** Whole numbers from 0 to 999 read the same in every interface language: plain Latin digits
 * without grouping. */
function is_plain_count(value: number): boolean {
  return Number.isInteger(value) && value >= 0 && value < 1000 && !Object.is(value, -0);
}

/** A writer of numbers in a locale. The first Intl number format a page builds loads the locale
 * data and costs tens of milliseconds, which the first screen should not pay for its small
 * counts: the format is built on the first number that needs it, and the plain counts are written
 * without it. `options` must leave whole numbers in their plain digits (fraction limits only). */
export function number_writer(
  locale: string,
  options?: Pick<Intl.NumberFormatOptions, 'maximumFractionDigits'>,
): (value: number) => string {
  const format = once(() => new Intl.NumberFormat(locale, options));
  return (value) => (is_plain_count(value) ? String(value) : format().format(value));
}

export function counter(locale: string): (value: number) => string {
  return number_writer(locale, { maximumFractionDigits: 1 });
}

/** Spanish and French texts that start with a value begin with a capital letter. */
export function capitalize(text: string, locale: string): string {
  return text.charAt(0).toLocaleUpperCase(locale) + text.slice(1);
}
