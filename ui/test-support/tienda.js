// A page started on the fake host, as the program's start-up starts it: its own window (events,
// document, dialogs) and the store loaded through the page's client.
import { vi } from 'vitest';
import { iniciarStore } from '../shell/arranque.js';
import { puenteFalso } from './puenteFalso.js';

/** A page-like object for the start-up code: its own events, document and bridge. */
export function ventanaFalsa(velkHost) {
  const win = new EventTarget();
  win.document = new EventTarget();
  win.document.visibilityState = 'visible';
  win.alert = vi.fn();
  win.location = { reload: vi.fn() };
  if (velkHost) win.velkHost = velkHost;
  return win;
}

/**
 * The store started on a fake host holding `textos`, for a page that proved the owner PIN; the
 * fake's options (`pistas`, `rechaza`…) and `now`, the moment of the start.
 */
export async function conHost(textos = {}, opciones = {}) {
  const p = puenteFalso({ store: textos, duenoDentro: true, ...opciones });
  const win = ventanaFalsa(p);
  const r = await iniciarStore(win, opciones.now ? { now: opciones.now } : undefined);
  return { p, win, r };
}
