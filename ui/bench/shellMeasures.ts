// Measures shared by the browser-mode and the window benchmarks of the frame. The two page
// functions run inside the page (they are serialised, so they use nothing from outside).

/** Resolves with the time since the navigation started at the first frame with the login form. */
export function loginDrawn(): Promise<number> {
  return new Promise((resolve) => {
    const watch = () => {
      if (document.querySelector('.login-tab[aria-selected="true"]')) {
        requestAnimationFrame(() => resolve(performance.now()));
        return;
      }
      requestAnimationFrame(watch);
    };
    watch();
  });
}

/** Resolves with the time since the navigation started at the first frame with the plan shown. */
export function dashboardDrawn(): Promise<number> {
  return new Promise((resolve) => {
    const watch = () => {
      const value = document.querySelector('.card-row dd');
      if (value && value.textContent !== '…' && document.querySelector('.card-row dt')?.textContent === '套餐') {
        requestAnimationFrame(() => resolve(performance.now()));
        return;
      }
      requestAnimationFrame(watch);
    };
    watch();
  });
}

/** Prints median, min and max against the 300 ms goal; yields the median. */
export function summary(label: string, times: number[]): number {
  const sorted = [...times].sort((a, b) => a - b);
  const median = sorted[Math.floor(sorted.length / 2)] ?? Number.NaN;
  console.log(
    `${label}: median ${median.toFixed(1)} ms, min ${(sorted[0] ?? 0).toFixed(1)} ms, max ${(sorted.at(-1) ?? 0).toFixed(1)} ms (${times.length} runs; goal: median under 300 ms)`,
  );
  return median;
}
