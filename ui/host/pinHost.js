// The owner PIN as the host keeps it: the page sends what was typed and is told yes or no, and
// the wait due after wrong entries. The host never hands the page the stored PIN, counts the
// wrong entries itself, and asks for the current PIN before it takes a new one (unless the
// initial PIN is still in force).
import { invocar } from './cliente.js';

/** The same answers as the page's own PIN keeper (model/pin.js, pinLocal). */
export function pinDelHost(invoke = invocar) {
  return {
    estado: () => invoke('pin_state', {}),
    comprobar: (pin) => invoke('pin_check', { pin: String(pin ?? '') }),
    cambiar: (pin, actual) => invoke('pin_set', actual === undefined ? { pin } : { pin, actual: String(actual) }),
    // The host forgets that this page proved the PIN; nothing to do if it is gone.
    bloquear: () => invoke('pin_lock', {}).catch(() => {}),
  };
}

// Whether this page holds the owner's session, as far as it knows: opened once the host said so
// after a right PIN, ended by "Bloquear", by a reload, or by the host refusing an owner's request
// (the session ran out). The host judges every request by itself; the page uses this only to send
// nothing it knows the host would refuse.
let sesion = false;

export const sesionDueno = () => sesion;
export function fijarSesionDueno(abierta) { sesion = !!abierta; }
