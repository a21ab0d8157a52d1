// Waiting in a document test for what the page shows once it has settled, on a faked clock too.
// Testing Library's waitFor needs the real setTimeout, which a test that fakes the clock has taken
// away; this wait turns the real event loop instead, so the page (and a fake host's answer) goes
// on while the test's clock stays where the test put it.
import { act } from '@testing-library/react';

// The event loop's own turn and clock, taken before any test fakes them.
const turno = globalThis.setImmediate;
const relojReal = performance.now.bind(performance);

/**
 * Runs `comprobar` (a function that throws while what it checks is not there yet) until it
 * passes, and answers what it answers; between tries the page works for one turn of the event
 * loop, within act. After `ms` of real time the last failure is thrown.
 */
export async function hasta(comprobar, { ms = 5000 } = {}) {
  const fin = relojReal() + ms;
  for (;;) {
    try {
      return await comprobar();
    } catch (e) {
      if (relojReal() > fin) throw e;
    }
    await act(async () => { await new Promise((r) => { turno(r); }); });
  }
}

/**
 * The commands the fake host `p` has answered (or refused), in the order the answers went back:
 * a test that checks what the page does NOT show after an answer waits for the answer first.
 */
export function contestadas(p) {
  const invoke = p.invoke;
  const lista = [];
  p.invoke = (command, ...resto) => {
    const r = invoke(command, ...resto);
    // Noted before the page's own handlers of the same answer run.
    r.then(() => lista.push(command), () => lista.push(command));
    return r;
  };
  return lista;
}
