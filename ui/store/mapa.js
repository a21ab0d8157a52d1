// The store's map in memory: every key with its stored text and its decoded value, and who
// listens to each key. The screens read it synchronously; the engines persist its changes.
import { registroValido } from './keys.js';

export { LISTAS } from '../host/cliente.js';

const SIN_DECODIFICAR = Symbol('sin decodificar');
const ILEGIBLE = Symbol('ilegible');

// key → { texto: string | null (not encoded yet), valor: value | SIN_DECODIFICAR | ILEGIBLE }
const entradas = new Map();
const oyentes = new Map();
// Keys the store holds that this page may not read (the owner's books, to a page without the
// owner's session): present, so no default is ever stored over them, but with no value here.
const ocultas = new Set();

// Where keys the map has not seen yet are read from: localStorage when the page has no host
// (it is the store there), nothing with the host (the map is loaded whole at start).
let fuente = null;
/** `f` is { leer(k) → text | null, claves() → [k…] }, or null. */
export function fijarFuente(f) { fuente = f; }

/** Empties the map (a new engine, or a test). */
export function vaciar() { entradas.clear(); ocultas.clear(); }

/** Marks `k` as held by the store but withheld from this page: whatever the map had of it goes. */
export function ocultar(k) {
  const habia = entradas.delete(k);
  ocultas.add(k);
  if (habia) avisar(k);
}
/** Whether the store holds `k` and withholds it from this page. */
export const esOculta = (k) => ocultas.has(k);
/** The keys withheld from this page. */
export const clavesOcultas = () => [...ocultas];

function entrada(k) {
  let e = entradas.get(k);
  if (!e && fuente) {
    const t = fuente.leer(k);
    if (t !== null && t !== undefined) entradas.set(k, (e = { texto: String(t), valor: SIN_DECODIFICAR }));
  }
  return e;
}

export const tiene = (k) => ocultas.has(k) || !!entrada(k);
/** Whether the map itself holds `k` (a change made in the page), without asking where it reads from. */
export const enMemoria = (k) => entradas.has(k);
export function claves() {
  const out = [...entradas.keys()];
  if (fuente) for (const k of fuente.claves()) if (!entradas.has(k)) out.push(k);
  return out;
}

/** The key's text as stored (a list is encoded on demand); null when absent. */
export function texto(k) {
  const e = entrada(k);
  if (!e) return null;
  if (e.texto === null) e.texto = JSON.stringify(e.valor);
  return e.texto;
}

/**
 * The key's decoded value, the same object on every read until it changes; `fallback` when the
 * key is absent, or its text is not JSON, or not of the kind its key holds.
 */
export function valor(k, fallback) {
  const e = entrada(k);
  if (!e) return fallback;
  if (e.valor === SIN_DECODIFICAR) {
    try {
      const v = JSON.parse(e.texto);
      e.valor = registroValido(k, v) ? v : ILEGIBLE;
    } catch {
      e.valor = ILEGIBLE;
    }
  }
  return e.valor === ILEGIBLE ? fallback : e.valor;
}

/** Whether the value held is a decoded list whose records can be sent one by one. */
export function esListaDecodificada(k) {
  const e = entrada(k);
  return !!e && Array.isArray(e.valor);
}

/** Puts a decoded value (its text is made when someone asks). */
export function ponerValor(k, v, textoConocido = null) {
  ocultas.delete(k);
  entradas.set(k, { texto: textoConocido, valor: v });
  avisar(k);
}

/** Puts a stored text (decoded when someone asks). */
export function ponerTexto(k, t) {
  ocultas.delete(k);
  entradas.set(k, { texto: t, valor: SIN_DECODIFICAR });
  avisar(k);
}

export function quitar(k) {
  const habia = !!entrada(k);
  entradas.delete(k);
  if (habia) avisar(k);
}

/** Listens to changes of one key; answers the function that stops listening. */
export function suscribir(k, fn) {
  let s = oyentes.get(k);
  if (!s) oyentes.set(k, (s = new Set()));
  s.add(fn);
  return () => { s.delete(fn); };
}

function avisar(k) {
  const s = oyentes.get(k);
  if (!s) return;
  for (const fn of [...s]) {
    try { fn(); } catch { /* a listener's failure is its own */ }
  }
}
