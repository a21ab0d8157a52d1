// The clock the tests run on. With VELK_RELOJ set to a local moment ("2027-12-31T23:59:30"),
// every test file starts at that moment and its clock then runs on as a real one does: the
// document's tests, the browser's pages, the tests' own code and the host's processes all read
// the same shifted time, so a test that builds its data from "now" meets the day, month or year
// turning over while it runs. Unset, everything reads the machine's own clock.

/** Milliseconds (whole seconds, as the host's clock can only be moved by seconds) from now to VELK_RELOJ. */
export function desfaseDelReloj(env = process.env, ahora = Date.now()) {
  const momento = env.VELK_RELOJ;
  if (!momento) return 0;
  const objetivo = new Date(momento).getTime();
  if (!Number.isFinite(objetivo)) throw new Error(`VELK_RELOJ is not a moment: ${momento}`);
  return Math.round((objetivo - ahora) / 1000) * 1000;
}

/**
 * Moves `Date` of the global object `g` by `desfase` milliseconds: `Date.now()` and `new Date()`
 * read the moved clock, a date built from its parts or a number stays what it says. Its source
 * is also sent into pages as it stands (see scriptDelReloj), so it uses nothing from outside.
 */
export function desplazarDate(g, desfase) {
  const Real = g.Date.__velkReal || g.Date;
  if ((g.Date.__velkDesfase || 0) === desfase) return;
  if (!desfase) {
    g.Date = Real;
    return;
  }
  function Date(...args) {
    if (!new.target) return new Real(Real.now() + desfase).toString();
    return args.length === 0 ? new Real(Real.now() + desfase) : new Real(...args);
  }
  Date.prototype = Real.prototype;
  Date.now = () => Real.now() + desfase;
  Date.parse = Real.parse;
  Date.UTC = Real.UTC;
  Date.__velkReal = Real;
  Date.__velkDesfase = desfase;
  g.Date = Date;
}

/** The machine's own milliseconds, whatever desplazarDate did to `g.Date`. */
export const ahoraReal = (g = globalThis) => (g.Date.__velkReal || g.Date).now();

/**
 * Moves the clock of `g` so that it reads `momento` now, and answers the new shift: for a test
 * whose data need a day of their own (a month's reports must not see the month turn over while
 * they run), whatever VELK_RELOJ said.
 */
export function fijarReloj(momento, g = globalThis) {
  const desfase = Math.round((new Date(momento).getTime() - ahoraReal(g)) / 1000) * 1000;
  if (!Number.isFinite(desfase)) throw new Error(`not a moment: ${momento}`);
  desplazarDate(g, desfase);
  return desfase;
}

/** A page's init script that moves its clock as desplazarDate does. */
export function scriptDelReloj(desfase) {
  return `(${desplazarDate.toString()})(globalThis, ${Number(desfase)});`;
}

/** Debian's libfaketime, which moves a native process's wall clock (never its monotonic one). */
export const LIBFAKETIME = '/usr/lib/x86_64-linux-gnu/faketime/libfaketime.so.1';

/** The environment that moves a native process's clock by `desfase` milliseconds ({} for none). */
export function entornoDelReloj(desfase) {
  if (!desfase) return {};
  const s = Math.round(desfase / 1000);
  return {
    LD_PRELOAD: LIBFAKETIME,
    FAKETIME: `${s >= 0 ? '+' : ''}${s}s`,
    // Timers, GLib's main loop and SQLite's busy waits run on the monotonic clock: left real.
    FAKETIME_DONT_FAKE_MONOTONIC: '1',
    FAKETIME_DONT_RESET: '1',
  };
}
