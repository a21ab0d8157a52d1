// Work that can wait until what the user asked for is on screen.

/**
 * Runs `fn` once the page is idle after the coming frame: in idle time where the browser offers
 * it, else after the next frame is drawn. Answers the function that cancels it.
 */
export function cuandoOcioso(fn) {
  if (typeof requestIdleCallback === 'function') {
    const id = requestIdleCallback(() => fn());
    return () => cancelIdleCallback(id);
  }
  let t = 0;
  const raf = requestAnimationFrame(() => { t = setTimeout(fn, 0); });
  return () => { cancelAnimationFrame(raf); clearTimeout(t); };
}
