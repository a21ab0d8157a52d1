// The owner PIN: rules for a new PIN, their messages, and the stored one-way form.
// Stored form: "pbkdf2$sha256$<iterations>$<salt base64>$<digest base64>" — PBKDF2 with
// HMAC-SHA-256 through the page's crypto, a random 16-byte salt. A stored text of four to six
// digits is a plain PIN from older data: accepted as such and rewritten hashed on first success.

/** The PIN in force while none is stored: a build setting, never written in a screen. */
export const PIN_INICIAL = String(__VELK_PIN_INICIAL__);

export const PIN_ITERACIONES = 150000;
const SAL_BYTES = 16;
const PREFIJO_HASH = 'pbkdf2$sha256$';

/** Runs of consecutive digits, ascending or descending, four to six long. */
export const PINS_FACILES = (() => {
  const asc = '0123456789';
  const desc = '9876543210';
  const out = [];
  for (let len = 4; len <= 6; len++) {
    for (let i = 0; i + len <= 10; i++) out.push(asc.slice(i, i + len), desc.slice(i, i + len));
  }
  return Object.freeze(out);
})();

export const MSG = {
  formato: 'La clave debe tener de 4 a 6 números.',
  actualIncorrecta: 'La clave actual no es correcta.',
  obviaCrear: `Elige una clave menos obvia (no ${PIN_INICIAL}, 0000 ni números repetidos).`,
  obviaCambiar: `Esa clave es muy fácil de adivinar. Evita ${PIN_INICIAL}, 0000 o números repetidos.`,
  distintas: 'Las dos claves no coinciden.',
  incorrecto: 'PIN incorrecto',
  actualizada: '✓ Clave actualizada. Úsala la próxima vez que desbloquees.',
};

export const esPinPlano = (v) => typeof v === 'string' && /^\d{4,6}$/.test(v);

/** Only digits, as the new-PIN fields keep them while typing. */
export const soloDigitos = (t) => String(t ?? '').replace(/\D/g, '');

/**
 * Checks a new PIN and its repetition. Returns null when it may be used, else which check failed
 * first: "formato", "obvia" or "distintas".
 */
export function revisarPinNuevo(pin, repetido) {
  if (!esPinPlano(pin)) return 'formato';
  if (/^(\d)\1+$/.test(pin) || pin === PIN_INICIAL || PINS_FACILES.includes(pin)) return 'obvia';
  if (pin !== repetido) return 'distintas';
  return null;
}

/** The message of a failed check, in the create card's or the change form's wording. */
export function mensajePinNuevo(fallo, modo) {
  if (fallo === 'obvia') return modo === 'crear' ? MSG.obviaCrear : MSG.obviaCambiar;
  if (fallo === 'formato') return MSG.formato;
  if (fallo === 'distintas') return MSG.distintas;
  return '';
}

const b64 = (bytes) => btoa(String.fromCharCode(...bytes));
const deB64 = (t) => Uint8Array.from(atob(t), (c) => c.charCodeAt(0));

async function derivar(pin, sal, iter) {
  const subtle = globalThis.crypto.subtle;
  const clave = await subtle.importKey('raw', new TextEncoder().encode(pin), 'PBKDF2', false, ['deriveBits']);
  const bits = await subtle.deriveBits({ name: 'PBKDF2', hash: 'SHA-256', salt: sal, iterations: iter }, clave, 256);
  return new Uint8Array(bits);
}

/** The stored form of a PIN, with a fresh random salt. */
export async function hashPin(pin, iter = PIN_ITERACIONES) {
  const sal = globalThis.crypto.getRandomValues(new Uint8Array(SAL_BYTES));
  const dig = await derivar(String(pin), sal, iter);
  return `${PREFIJO_HASH}${iter}$${b64(sal)}$${b64(dig)}`;
}

/** The parts of a stored hash, or null when the text is not one. */
export function leerHash(v) {
  if (typeof v !== 'string' || !v.startsWith(PREFIJO_HASH)) return null;
  const partes = v.slice(PREFIJO_HASH.length).split('$');
  if (partes.length !== 3 || !/^\d{1,9}$/.test(partes[0])) return null;
  const iter = Number(partes[0]);
  try {
    const sal = deB64(partes[1]);
    const dig = deB64(partes[2]);
    if (iter < 1 || sal.length === 0 || dig.length !== 32) return null;
    return { iter, sal, dig };
  } catch {
    return null;
  }
}

/**
 * What a stored value means: "hash" (a valid hashed PIN), "plano" (a plain PIN) or "inicial"
 * (nothing stored, or a text that is neither: the initial PIN applies).
 */
export function tipoPinGuardado(v) {
  if (esPinPlano(v)) return 'plano';
  if (leerHash(v)) return 'hash';
  return 'inicial';
}

function iguales(a, b) {
  if (a.length !== b.length) return false;
  let d = 0;
  for (let i = 0; i < a.length; i++) d |= a[i] ^ b[i];
  return d === 0;
}

/**
 * Verifies an entry against the stored value. Answers { ok, rehacer }: rehacer is true when the
 * stored value was a plain PIN that the caller should now store hashed.
 */
export async function verificarPin(entrada, guardado) {
  const e = String(entrada ?? '');
  switch (tipoPinGuardado(guardado)) {
    case 'plano':
      return { ok: e === guardado, rehacer: e === guardado };
    case 'hash': {
      const h = leerHash(guardado);
      try {
        return { ok: iguales(await derivar(e, h.sal, h.iter), h.dig), rehacer: false };
      } catch {
        return { ok: false, rehacer: false };
      }
    }
    default:
      return { ok: e === PIN_INICIAL, rehacer: false };
  }
}

/** True while the initial PIN is still in force: nothing stored, or the stored value verifies it. */
export async function esPinInicial(guardado) {
  if (tipoPinGuardado(guardado) === 'inicial') return true;
  return (await verificarPin(PIN_INICIAL, guardado)).ok;
}

// ---- Wrong entries ----
// A four-digit PIN falls to a guesser in minutes if the card answers at once, every time. After
// PIN_INTENTOS_LIBRES wrong entries in a row the next one must wait, longer after each further
// wrong entry. With the host, the host counts them (see pinLocal for the page without one).

/** Where the page without a host keeps its count of wrong entries. */
export const CLAVE_INTENTOS = 'raruzu_pinintentos';
export const PIN_INTENTOS_LIBRES = 5;
export const PIN_ESPERA_BASE_MS = 30 * 1000;
export const PIN_ESPERA_MAX_MS = 60 * 60 * 1000;

const SIN_FALLOS = Object.freeze({ fallos: 0, hasta: 0 });

/** The wait after `fallos` wrong entries in a row: none up to 4, then 30 s doubling each time, at most an hour. */
export function esperaTrasFallos(fallos) {
  if (fallos < PIN_INTENTOS_LIBRES) return 0;
  return Math.min(PIN_ESPERA_MAX_MS, PIN_ESPERA_BASE_MS * 2 ** Math.min(20, fallos - PIN_INTENTOS_LIBRES));
}

/** The stored count as { fallos, hasta }; nothing stored, or a text that is not one, is no wrong entry. */
export function leerIntentos(texto) {
  try {
    const v = JSON.parse(texto);
    const fallos = Number(v && v.fallos);
    const hasta = Number(v && v.hasta);
    if (Number.isInteger(fallos) && fallos >= 0 && Number.isFinite(hasta)) return { fallos, hasta };
  } catch { /* below */ }
  return SIN_FALLOS;
}

export const textoIntentos = (estado) => JSON.stringify({ fallos: estado.fallos, hasta: estado.hasta });

/** The count after one more wrong entry at `now`. */
export function registrarFallo(estado, now) {
  const fallos = estado.fallos + 1;
  return { fallos, hasta: now + esperaTrasFallos(fallos) };
}

/**
 * How long the card still makes the owner wait, in ms. Never more than the wait the count calls
 * for: a clock set back (or a wait stored far ahead) does not lock the owner out for longer.
 */
export function esperaRestante(estado, now) {
  return Math.max(0, Math.min(estado.hasta - now, esperaTrasFallos(estado.fallos)));
}

/** "0:27", "12:05": minutes and seconds, the seconds rounded up so 0:00 is never shown while waiting. */
export function relojEspera(ms) {
  const s = Math.ceil(ms / 1000);
  return `${Math.floor(s / 60)}:${String(s % 60).padStart(2, '0')}`;
}

export const MSG_ESPERA = (reloj) => `Demasiados intentos fallidos. Espera ${reloj} para volver a intentar.`;

/**
 * The owner PIN kept by the page itself, for a page without the host (the document in a plain
 * browser): the same answers as the host's PIN commands. `guardado` and `intentos` read and write
 * the stored PIN and the count of wrong entries ({ leer() → text | null, guardar(text | null) }).
 * With the host, the host keeps both and the page only asks (see host/pinHost.js).
 */
export function pinLocal({ guardado, intentos, ahora = Date.now, iteraciones = PIN_ITERACIONES }) {
  const espera = () => esperaRestante(leerIntentos(intentos.leer()), ahora());
  async function comprobar(entrada) {
    if (espera() > 0) return { ok: false, espera: espera() };
    const r = await verificarPin(entrada, guardado.leer());
    if (!r.ok) {
      intentos.guardar(textoIntentos(registrarFallo(leerIntentos(intentos.leer()), ahora())));
      return { ok: false, espera: espera() };
    }
    if (leerIntentos(intentos.leer()).fallos > 0) intentos.guardar(null);
    // A plain PIN from older data is stored hashed from now on.
    if (r.rehacer) guardado.guardar(await hashPin(entrada, iteraciones));
    return { ok: true, espera: 0 };
  }
  return {
    async estado() { return { inicial: await esPinInicial(guardado.leer()), espera: espera() }; },
    comprobar,
    async cambiar(nuevo, actual) {
      if (!(await esPinInicial(guardado.leer()))) {
        const r = await comprobar(actual ?? '');
        if (!r.ok) return r;
      }
      guardado.guardar(await hashPin(nuevo, iteraciones));
      return { ok: true, espera: 0 };
    },
    async bloquear() {},
  };
}
