// The figures the interface benchmarks print for a set of timings in milliseconds.

// The upper median: the middle value of an odd count, the higher of the two middle values otherwise.
export function median(values: number[]): number {
  const sorted = [...values].sort((a, b) => a - b);
  return sorted[Math.floor(sorted.length / 2)];
}

// "median …, p90 …, min …" (or "max …"), each with `digits` decimals.
export function summary(times: number[], digits = 1, extreme: 'min' | 'max' = 'min'): string {
  const sorted = [...times].sort((a, b) => a - b);
  const at = (q: number) => sorted[Math.min(sorted.length - 1, Math.floor(q * sorted.length))];
  const bound = extreme === 'min' ? sorted[0] : sorted[sorted.length - 1];
  return `median ${at(0.5).toFixed(digits)} ms, p90 ${at(0.9).toFixed(digits)} ms, ${extreme} ${bound.toFixed(digits)} ms`;
}

// "median …, min …, max …", each with `digits` decimals: for a handful of runs, where a p90 says
// nothing more than the maximum.
export function spread(times: number[], digits = 1): string {
  const sorted = [...times].sort((a, b) => a - b);
  const ms = (value: number) => `${value.toFixed(digits)} ms`;
  return `median ${ms(median(sorted))}, min ${ms(sorted[0])}, max ${ms(sorted[sorted.length - 1])}`;
}
