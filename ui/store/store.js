// The document's key-value store: synchronous reads and writes of JSON values under "raruzu_"
// keys. The map lives in the page (mapa.js); an engine persists its changes: the host's durable
// store (motorHost.js) or, in a plain browser, localStorage.
import * as mapa from './mapa.js';
import { defaultOf } from './keys.js';
import { aplicarCambio } from '../model/listas.js';

export { VELK_PREFIX } from './keys.js';

/**
 * An engine persists the map's changes:
 *   marcar(k, descrito?) → Promise<{ ok, motivo? }>   k changed in the map; the outcome of storing
 *                                             it. `descrito` ({ antes, cambio, despues }) says what
 *                                             changed in a list, when the writer said it
 *   flush() → Promise                         every change so far reached the storage (or was refused)
 *   despachar()                               sends everything at once: the page is about to go
 *   completa() → bool                         the map holds every record the storage has
 *   enviarComando?(command, args, cambios)    only the host's: a command that changes lists by
 *                                             itself, in order with the changes (see motorHost.js)
 *   consultar?(command, args) → Promise       only the host's: a command that changes no list
 *   the host's also holds its long lists from a moment on, and reads their older records while a
 *   screen needs them: leerAnteriores, lugarDe, marcarAnterior, recortar, completaDesde,
 *   listaCompleta (see motorHost.js); an engine without them holds every list whole
 * marcar may also throw when the storage refuses at once (localStorage full).
 */

/** localStorage as an engine: each change is stored (or refused) before marcar returns. */
export const localEngine = {
  marcar(k) {
    if (mapa.enMemoria(k)) window.localStorage.setItem(k, mapa.texto(k));
    else window.localStorage.removeItem(k);
    return Promise.resolve({ ok: true });
  },
  flush: () => Promise.resolve(),
  despachar() {},
  completa: () => true,
  /** All the texts or none: a write that fails puts back what was there. */
  async importar(textos) {
    const ls = window.localStorage;
    const antes = Object.keys(textos).map((k) => [k, ls.getItem(k)]);
    try {
      for (const [k, t] of Object.entries(textos)) ls.setItem(k, t);
    } catch (e) {
      for (const [k, t] of antes) {
        try { if (t === null) ls.removeItem(k); else ls.setItem(k, t); } catch { /* as much as it can */ }
      }
      throw e;
    }
    mapa.vaciar();
  },
};

/** localStorage as where the map reads from. */
const FUENTE_LOCAL = {
  leer: (k) => window.localStorage.getItem(k),
  claves() {
    const out = [];
    for (let i = 0; i < window.localStorage.length; i++) out.push(window.localStorage.key(i));
    return out;
  },
};

/** The map over localStorage (the document opened in a plain browser): read as it is needed. */
export function cargarLocal() {
  mapa.vaciar();
  mapa.fijarFuente(FUENTE_LOCAL);
}

/**
 * The engine when the host's store could not be loaded: reads give defaults and every write takes
 * the storage-full path, so nothing overwrites the stored data with defaults.
 */
export const motorNoDisponible = {
  marcar() { throw new Error('almacenamiento no disponible'); },
  flush: () => Promise.resolve(),
  despachar() {},
  completa: () => true,
  importar: () => Promise.reject(new Error('almacenamiento no disponible')),
  aplicarImportacion: () => Promise.reject(new Error('almacenamiento no disponible')),
};

let engine = localEngine;
export function setEngine(e) {
  if (engine !== e && typeof engine.detener === 'function') engine.detener();
  engine = e;
  // Only the page without a host reads its map from localStorage.
  mapa.fijarFuente(e === localEngine ? FUENTE_LOCAL : null);
}
export function getEngine() { return engine; }

// Backup hooks, installed by the automatic-backup module when the host is present: a copy some
// time after changes, one at once (a failed write), and one of the store as it is before it is
// replaced or emptied.
const SIN_COPIAS = { scheduleBackup() {}, doBackup() {}, copiaAntes() {} };
let hooks = SIN_COPIAS;
export function setBackupHooks(h) { hooks = h ? { ...hooks, ...h } : SIN_COPIAS; }

export const STORAGE_FULL_EVENT = 'velk-storage-full';

/**
 * A write that did not reach the storage: an immediate snapshot with its text, then the event,
 * whose `copia` says whether a copy holds the change (without its text, the copy holds the
 * store as it is, not the change). `motivo` is what the storage said: 'sin_espacio' (full; a
 * page's own storage that refuses at once is full too, so it is the default) or 'rechazo' (it
 * could not store it for another reason).
 */
export function escrituraFallida(key, text, motivo = 'sin_espacio') {
  let copia = Promise.resolve(false);
  try {
    copia = Promise.resolve(hooks.doBackup(key, text)).then((hecha) => hecha === true && typeof text === 'string', () => false);
  } catch { /* never towards the caller */ }
  try { window.dispatchEvent(new CustomEvent(STORAGE_FULL_EVENT, { detail: { key, copia, motivo } })); } catch { /* idem */ }
}

/**
 * Hands a change to the engine; a refusal at once (the page's own storage full, or no storage to
 * take it) takes the failed-write path, as a full storage.
 */
function persistirCambio(key, descrito) {
  try {
    return engine.marcar(key, descrito);
  } catch {
    escrituraFallida(key, mapa.texto(key) ?? undefined);
    return Promise.resolve({ ok: false, motivo: 'sin_espacio' });
  }
}

const pedirCopia = () => {
  try { hooks.scheduleBackup(); } catch { /* never towards the caller */ }
};

/** How long a confirmed write may wait for the host before the page says the host is gone. */
export const PLAZO_MS = 8000;

const HECHO = { ok: true };

// What store.get answers for a key with no readable value, so a default is made only then.
const SIN_VALOR = Symbol('sin valor');

/**
 * An outcome that may be slow: itself, or after `plazo` ms without it { ok: false, motivo:
 * 'sin_respuesta', final } (`final` is the outcome when it comes).
 */
export function conPlazo(resultado, plazo) {
  return new Promise((resolve) => {
    const t = setTimeout(() => resolve({ ok: false, motivo: 'sin_respuesta', final: resultado }), plazo);
    resultado.then((r) => { clearTimeout(t); resolve(r); });
  });
}

/** The writes' outcome: the first refusal among them, else done. */
const juntar = (resultados) => Promise.all(resultados).then((rs) => rs.find((r) => !r.ok) || HECHO);

// What a write to a key withheld from this page answers: nothing is changed, nothing is sent.
const SIN_DERECHO = Object.freeze({ ok: false, motivo: 'sin_derecho' });

/** A read of older records where the page holds every list whole: nothing to read. */
const SIN_ANTERIORES = Object.freeze({
  registros: Object.freeze([]), lugares: Object.freeze([]), version: 0, listo: true, fallo: null, soltar() {},
});

/** Hands the change of an older record (one a read holds) to the engine, as a change of that record. */
function escribirAnterior(key, anterior, nuevo) {
  if (mapa.esOculta(key)) return Promise.resolve(SIN_DERECHO);
  const j = typeof engine.lugarDe === 'function' ? engine.lugarDe(key, anterior) : undefined;
  if (j === undefined) return Promise.resolve({ ok: false, motivo: 'rechazo' });
  let r;
  try {
    r = engine.marcarAnterior(key, j, nuevo);
  } catch {
    escrituraFallida(key, undefined);
    r = Promise.resolve({ ok: false, motivo: 'sin_espacio' });
  }
  pedirCopia();
  return r;
}

/** Puts a value in the map and hands the change to the engine. */
function escribir(key, value, descrito) {
  // A key this page may not read is never written from it: whatever it holds would be lost.
  if (mapa.esOculta(key)) return Promise.resolve(SIN_DERECHO);
  if (mapa.LISTAS.has(key) && Array.isArray(value)) {
    if (mapa.esListaDecodificada(key) && mapa.valor(key) === value) {
      // The very list the map holds: nothing to store; a snapshot follows as after any write.
      pedirCopia();
      return Promise.resolve(HECHO);
    }
    mapa.ponerValor(key, value);
  } else {
    let text;
    try { text = JSON.stringify(value); } catch { text = undefined; }
    if (text === undefined) {
      // A value that cannot be encoded never replaces the stored text: it takes the failed-write
      // path, so the last good text stays and a snapshot is taken.
      escrituraFallida(key, undefined, 'rechazo');
      return Promise.resolve({ ok: false, motivo: 'rechazo' });
    }
    if (mapa.tiene(key) && mapa.texto(key) === text) {
      pedirCopia();
      return Promise.resolve({ ok: true });
    }
    mapa.ponerValor(key, value, text);
  }
  const r = persistirCambio(key, descrito);
  pedirCopia();
  return r;
}

export const store = {
  get(key, fallback) {
    try { return mapa.valor(key, fallback); } catch { return fallback; }
  },
  /**
   * The key's value, or what `hacer()` makes when none is stored or none can be read: made only
   * then (a default such as the catalogue's is a fresh copy each time).
   */
  conDefecto(key, hacer) {
    const v = store.get(key, SIN_VALOR);
    return v === SIN_VALOR ? hacer() : v;
  },
  /** The stored value as the actions read it: its key's default while none is stored, or none can be read. */
  leer: (key) => store.conDefecto(key, () => defaultOf(key)),
  /** Whether anything is stored under the key (readable or not, or withheld from this page). */
  has: (key) => mapa.tiene(key),
  /** Whether the store holds the key but withholds it from this page (the owner's books). */
  oculta: (key) => mapa.esOculta(key),
  /** Asks for the snapshot that follows any write, without writing. */
  pedirCopia: () => pedirCopia(),
  /** Stores the value; answers the outcome of storing it (the screens rarely wait for it). */
  set(key, value) {
    return escribir(key, value);
  },
  /**
   * Changes a list by what changed: `cambio` (see listas.js) measured against `antes`, the list as
   * the caller read it. The engine sends exactly that change. Answers the outcome, like set.
   */
  cambiar(key, antes, cambio) {
    const despues = aplicarCambio(antes, cambio);
    const descrito = despues !== antes && mapa.esListaDecodificada(key) && mapa.valor(key) === antes
      ? { antes, cambio, despues } : undefined;
    return escribir(key, despues, descrito);
  },
  del(key) {
    if (!mapa.tiene(key) || mapa.esOculta(key)) return;
    mapa.quitar(key);
    try { engine.marcar(key); } catch { /* ignored by contract */ }
  },
  /** The raw stored text of a key, or null. */
  getText(key) {
    try { return mapa.texto(key); } catch { return null; }
  },
  /** Stores a text as it is (no JSON, no backup request); true when it was stored or queued. */
  setText(key, text) {
    if (mapa.esOculta(key)) return false;
    const t = String(text);
    if (mapa.tiene(key) && mapa.texto(key) === t) return true;
    const antes = mapa.tiene(key) ? mapa.texto(key) : null;
    mapa.ponerTexto(key, t);
    try {
      engine.marcar(key);
      return true;
    } catch {
      if (antes === null) mapa.quitar(key);
      else mapa.ponerTexto(key, antes);
      return false;
    }
  },
  /** Every stored key, in the storage's order. */
  keys: () => mapa.claves(),
  /**
   * Several keys stored together, in one transaction: all or none. `cambios` is either
   * { key: value } of whole values or a list of changes: [{ key, antes, cambio }] of lists changed
   * by what changed, or { key, anterior, nuevo } of an older record replaced (see cambiarAnterior).
   * Answers the outcome; with `plazo`, answers { ok: false, motivo: 'sin_respuesta', final } when
   * the host has not answered by then (`final` is the outcome when it comes).
   */
  juntos(cambios, { plazo } = {}) {
    const ultimo = juntar(Array.isArray(cambios)
      ? cambios.map((c) => (c.anterior !== undefined ? escribirAnterior(c.key, c.anterior, c.nuevo)
        : store.cambiar(c.key, c.antes, c.cambio)))
      : Object.entries(cambios).map(([k, v]) => store.set(k, v)));
    return plazo ? conPlazo(ultimo, plazo) : ultimo;
  },
  /**
   * Reads the older records of list `key` the page does not hold (see motorHost.js): of the span
   * of moments [desde, hasta), or every one, those `cumple` takes, at most `max`. Answers the read
   * ({ registros, lugares, version, listo, fallo, soltar() }); `alCambiar` is called as it changes. Where
   * the page holds every list whole there is nothing to read.
   */
  leerAnteriores(key, pedido = {}, alCambiar) {
    if (typeof engine.leerAnteriores !== 'function') return SIN_ANTERIORES;
    try { return engine.leerAnteriores(key, pedido, alCambiar); } catch { return SIN_ANTERIORES; }
  },
  /** The moment from which the page holds every record of list `key` (-Infinity: it holds them all). */
  completaDesde(key) {
    return typeof engine.completaDesde === 'function' ? engine.completaDesde(key) : -Infinity;
  },
  /** Whether the page holds every record of list `key`. */
  listaCompleta(key) {
    return typeof engine.listaCompleta === 'function' ? engine.listaCompleta(key) : true;
  },
  /**
   * Replaces `anterior`, an older record of `key` that an open read holds (the very object), by
   * `nuevo`: sent as a change of that record alone, and every open read shows it. Answers the
   * outcome, like set; refused when no open read holds that record.
   */
  cambiarAnterior(key, anterior, nuevo) {
    return escribirAnterior(key, anterior, nuevo);
  },
  /** Whether an open read holds `registro` (the very object) among the older records of `key`. */
  tieneAnterior(key, registro) {
    return typeof engine.lugarDe === 'function' && engine.lugarDe(key, registro) !== undefined;
  },
  /** List `key` keeps only its first `max` records, those the page does not hold included. */
  recortar(key, max) {
    const lista = store.leer(key);
    const r = Array.isArray(lista) && lista.length > max ? store.set(key, lista.slice(0, max)) : Promise.resolve(HECHO);
    if (typeof engine.recortar !== 'function') return r;
    return juntar([r, engine.recortar(key, max)]);
  },
  /**
   * Whether the storage takes commands that change lists by themselves (the host's store); only
   * then does porComando send one.
   */
  tomaComandos: () => typeof engine.enviarComando === 'function',
  /**
   * Sends a command that changes lists on the host by itself, in order with the writes; once it
   * is answered the lists follow `cambios(respuesta)` (see motorHost.js) and a snapshot follows
   * as after any write. Answers { ok: true, respuesta } or { ok: false, motivo, error }.
   */
  porComando(command, args, cambios) {
    const r = engine.enviarComando(command, args, cambios);
    r.then((x) => { if (x.ok) pedirCopia(); });
    return r;
  },
  /** A command that changes no list, straight to the host; rejects where there is none. */
  alHost(command, args) {
    if (typeof engine.consultar !== 'function') return Promise.reject(new Error('sin host'));
    try { return Promise.resolve(engine.consultar(command, args)); } catch (e) { return Promise.reject(e); }
  },
  /** Resolves once every pending write has reached the storage (or been refused). */
  flush() {
    try { return Promise.resolve(engine.flush()).catch(() => {}); } catch { return Promise.resolve(); }
  },
  /** Sends every pending write at once, without waiting: the page is about to unload. */
  despachar() {
    try { engine.despachar(); } catch { /* idem */ }
  },
  /** Listens to one key's changes; answers the function that stops listening. */
  suscribir: (key, fn) => mapa.suscribir(key, fn),
  /**
   * Replaces the keys' stored texts all at once (restores and imports; the page reloads after).
   * Pending writes go first. Rejects, with nothing changed, when the storage refuses.
   */
  async importar(textos) {
    await store.flush();
    await engine.importar(textos);
  },
  /**
   * Writes the file the host checked under `id` (see backup/importar.js), after a copy of the store
   * as it was. Rejects, with nothing changed, when the host refuses.
   */
  async aplicarImportacion(id) {
    await store.flush();
    await store.copiaAntes();
    await engine.aplicarImportacion(id);
  },
  /** A copy of the store as it is, before it is replaced or emptied; never fails towards the caller. */
  async copiaAntes() {
    try { await hooks.copiaAntes(); } catch { /* the change goes on: a copy is protection, not permission */ }
  },
  /** Whether every record of the long lists is in the page. */
  historiaCompleta() {
    try { return engine.completa(); } catch { return true; }
  },
};

/** Reloads the page once every pending write is stored (restore, import and reset use it). */
export async function recargar() {
  await store.flush();
  window.location.reload();
}

export { defaultOf };
