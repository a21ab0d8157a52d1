// Work that can wait until what the user asked for is on screen.

// A page drawing frame after frame on a busy machine may have no idle time at all: by then the
// work waits no longer.
const ESPERA_MAX_MS = 100;

/**
 * Runs `fn` once the page is idle after the coming frame: in idle time where the browser offers
 * it (within ESPERA_MAX_MS), else after the next frame is drawn. Answers the function that
 * cancels it.
 */
export function cuandoOcioso(fn) {
  if (typeof requestIdleCallback === 'function') {
    const id = requestIdleCallback(() => fn(), { timeout: ESPERA_MAX_MS });
    return () => cancelIdleCallback(id);
  }
  let t = 0;
  const raf = requestAnimationFrame(() => { t = setTimeout(fn, 0); });
  return () => { cancelAnimationFrame(raf); clearTimeout(t); };
}
