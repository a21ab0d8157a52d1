// The document's key-value store: synchronous reads and writes of JSON values under "raruzu_"
// keys. The engine underneath is chosen at start-up: the host's durable store (an in-memory map,
// loaded whole before the shell mounts, whose writes go to the host in order) or localStorage.
import { useEffect, useState } from 'react';
import { defaultOf, registroValido } from './keys.js';

export { VELK_PREFIX } from './keys.js';

/*
 * An engine is the text map the store works on:
 *   getItem(k) → text | null      setItem(k, text, onRefused?)      removeItem(k)
 *   keys() → [k…]                  flush() → Promise (pending writes reached their storage)
 *   despachar() → sends every pending write at once (the page is about to go)
 * setItem throws when it fails at once (localStorage full); an engine that learns of a refusal
 * later calls onRefused instead.
 */

/** localStorage as an engine: writes are done (or refused) when setItem returns. */
export const localEngine = {
  getItem: (k) => window.localStorage.getItem(k),
  setItem: (k, v) => window.localStorage.setItem(k, v),
  removeItem: (k) => window.localStorage.removeItem(k),
  keys: () => {
    const out = [];
    for (let i = 0; i < window.localStorage.length; i++) out.push(window.localStorage.key(i));
    return out;
  },
  flush: () => Promise.resolve(),
  despachar() {},
};

/** Texts at least this long are sent to the host as a change of their differing middle. */
export const EMPALME_MIN = 64 * 1024;

const esAlta = (c) => c >= 0xd800 && c <= 0xdbff;
const esBaja = (c) => c >= 0xdc00 && c <= 0xdfff;

/**
 * The UTF-8 byte length of s[desde, hasta), as TextEncoder would encode it; -1 when the range holds
 * a lone surrogate, whose encoding the host and the page might not agree on.
 */
function bytesUtf8(s, desde, hasta) {
  let n = 0;
  for (let i = desde; i < hasta; i++) {
    const c = s.charCodeAt(i);
    if (c < 0x80) n += 1;
    else if (c < 0x800) n += 2;
    else if (esAlta(c)) {
      if (i + 1 >= hasta || !esBaja(s.charCodeAt(i + 1))) return -1;
      n += 4;
      i++;
    } else if (esBaja(c)) return -1;
    else n += 3;
  }
  return n;
}

/**
 * How `viejo` becomes `nuevo` by replacing its middle: the common prefix and suffix (in UTF-16
 * units, not overlapping, never cutting a surrogate pair) are kept. Answers the byte position
 * and length of the replaced middle and the new middle's text, or null when the texts cannot be
 * measured in bytes the host's way.
 */
export function empalme(viejo, nuevo) {
  const la = viejo.length;
  const lb = nuevo.length;
  const max = Math.min(la, lb);
  let p = 0;
  while (p < max && viejo.charCodeAt(p) === nuevo.charCodeAt(p)) p++;
  if (p > 0 && esAlta(viejo.charCodeAt(p - 1))) p--;
  let f = 0;
  while (f < max - p && viejo.charCodeAt(la - 1 - f) === nuevo.charCodeAt(lb - 1 - f)) f++;
  if (f > 0 && esBaja(viejo.charCodeAt(la - f))) f--;
  const at = bytesUtf8(viejo, 0, p);
  const remove = bytesUtf8(viejo, p, la - f);
  const insert = nuevo.slice(p, lb - f);
  if (at < 0 || remove < 0 || bytesUtf8(insert, 0, insert.length) < 0) return null;
  return { at, remove, insert };
}

/** While any write is refused, how often the refused keys are tried again. */
export const REINTENTO_MS = 3000;

/**
 * The host's store as an engine. Reads come from the map loaded at start; each write changes the
 * map at once and is queued for the host. One command is in flight at a time, so the host sees the
 * writes in order; a key written again while its earlier write still waits is sent once, with its
 * latest text, in the place of its latest change. A write the host refuses stays in the map (the
 * screens and the snapshots keep seeing it) and calls its onRefused. A write of the text the host
 * already holds is not sent again: every start writes each held key back whole, and the product
 * list with its photos runs to megabytes.
 *
 * A refused key is tried again, with the map's latest text (or its removal), every REINTENTO_MS
 * while any key is refused and along with every new write, so that the texts reach the disk as
 * soon as it has room again, without any action of the user. A retry that fails stays silent (the
 * refusal was reported once); `alRecuperar(key)` is called when a retry stores a refused key.
 *
 * A long text whose earlier version the host is known to hold (from the load or an answered
 * write) is sent as a `store_splice` of the part that changed, so a sale does not carry the
 * whole list; the change is measured when the command is sent, against what the host holds
 * then. A refused splice is sent again as the whole text.
 */
export function crearMotorHost(invoke, cargado, { alRecuperar } = {}) {
  const map = new Map();
  if (cargado && typeof cargado === 'object') {
    for (const [k, v] of Object.entries(cargado)) if (typeof v === 'string') map.set(k, v);
  }
  const pendientes = new Map(); // key → { value: text | null (removal), onRefused }
  const rechazadas = new Set(); // keys whose map text the host does not hold
  let vaciando = null;
  let reintento = null;
  // key → the text the host holds, as its answers tell; a key whose write failed or is in an
  // unknown state is absent, and its next write goes whole.
  const enHost = new Map(map);
  // False once writes were sent without waiting for their answers: from then on no text is
  // known to be on the host.
  let enHostFiable = true;
  // False once the host's key order may differ from the map's: a refused write (its key may be
  // stored later, at the end), or a removal replaced by a write while queued (the host keeps
  // the key's place, the map moves it last).
  let ordenFiable = true;

  const enviar = (key, w) => (w.value === null
    ? invoke('store_remove', { key })
    : invoke('store_set', { key, value: w.value }));

  /** One queued write, sent as a splice when it can be; throws when the host refuses it. */
  async function escribir(key, w) {
    const viejo = enHost.get(key);
    enHost.delete(key);
    if (w.value === null) {
      await invoke('store_remove', { key });
      return;
    }
    if (viejo === w.value) {
      enHost.set(key, viejo);
      return;
    }
    const cambio = viejo !== undefined && viejo.length > EMPALME_MIN && w.value.length > EMPALME_MIN
      ? empalme(viejo, w.value) : null;
    let hecho = false;
    if (cambio) {
      try {
        await invoke('store_splice', {
          key, at: String(cambio.at), remove: String(cambio.remove), insert: cambio.insert,
        });
        hecho = true;
      } catch { /* the whole text below */ }
    }
    if (!hecho) await invoke('store_set', { key, value: w.value });
    if (enHostFiable) enHost.set(key, w.value);
  }

  const fallo = (w) => {
    if (!w.onRefused) return;
    try { w.onRefused(); } catch { /* never towards the caller */ }
  };

  function bombear() {
    if (vaciando) return;
    vaciando = (async () => {
      while (pendientes.size) {
        const [key, w] = pendientes.entries().next().value;
        pendientes.delete(key);
        try {
          await escribir(key, w);
          if (rechazadas.delete(key) && w.reintento && alRecuperar) {
            try { alRecuperar(key); } catch { /* never towards the caller */ }
          }
        } catch {
          rechazadas.add(key);
          ordenFiable = false;
          if (!w.reintento) fallo(w);
        }
      }
      vaciando = null;
      programarReintento();
    })();
  }

  /** Queues every refused key that is not already waiting, with the map's text (or its removal). */
  function sumarRechazadas() {
    for (const k of rechazadas) {
      if (!pendientes.has(k)) pendientes.set(k, { value: map.has(k) ? map.get(k) : null, reintento: true });
    }
  }

  function programarReintento() {
    if (reintento !== null || rechazadas.size === 0) return;
    reintento = setTimeout(() => {
      reintento = null;
      sumarRechazadas();
      bombear();
    }, REINTENTO_MS);
  }

  function poner(key, w) {
    pendientes.delete(key);
    pendientes.set(key, w);
    sumarRechazadas();
    bombear();
  }

  return {
    getItem: (k) => (map.has(k) ? map.get(k) : null),
    setItem(k, v, onRefused) {
      const text = String(v);
      // The map always holds the latest text sent or queued for a key, so an equal text is
      // already on its way or stored, unless the host refused it.
      if (map.get(k) === text && !rechazadas.has(k)) return;
      if (pendientes.get(k)?.value === null) ordenFiable = false;
      map.set(k, text);
      poner(k, { value: text, onRefused });
    },
    removeItem(k) {
      map.delete(k);
      poner(k, { value: null });
    },
    keys: () => [...map.keys()],
    async flush() {
      while (vaciando) await vaciando;
    },
    /**
     * Whether the host holds exactly this map, in its order: nothing waits, nothing was refused
     * and every write was answered. A snapshot can then be built by the host from its own texts.
     */
    hostAlDia: () => enHostFiable && ordenFiable && !vaciando && pendientes.size === 0 && rechazadas.size === 0,
    despachar() {
      const todos = [...pendientes.entries()];
      pendientes.clear();
      enHostFiable = false;
      enHost.clear();
      for (const [key, w] of todos) {
        const falla = () => { rechazadas.add(key); fallo(w); };
        try { Promise.resolve(enviar(key, w)).catch(falla); } catch { falla(); }
      }
    },
    /** Stops the retries (the engine is being replaced). */
    detener() {
      if (reintento !== null) clearTimeout(reintento);
      reintento = null;
      rechazadas.clear();
    },
  };
}

/**
 * The engine when the host's store could not be loaded: reads give defaults and every write takes
 * the storage-full path, so nothing overwrites the stored data with defaults.
 */
export const motorNoDisponible = {
  getItem: () => null,
  setItem() { throw new Error('almacenamiento no disponible'); },
  removeItem() {},
  keys: () => [],
  flush: () => Promise.resolve(),
  despachar() {},
};

let engine = localEngine;
export function setEngine(e) {
  if (engine !== e && typeof engine.detener === 'function') engine.detener();
  engine = e;
}
export function getEngine() { return engine; }

// Backup hooks, installed by the automatic-backup module when the host is present.
const SIN_COPIAS = { scheduleBackup() {}, doBackup() {} };
let hooks = SIN_COPIAS;
export function setBackupHooks(h) { hooks = h ? { ...hooks, ...h } : SIN_COPIAS; }

export const STORAGE_FULL_EVENT = 'velk-storage-full';

export const AVISO_LLENO = '⚠️ El almacenamiento de la app está lleno. Tus últimos cambios se guardaron en una copia de seguridad en tu equipo, pero libera espacio (borra datos viejos) para seguir guardando con normalidad.';

/** A write that did not reach the storage: an immediate snapshot with its text, then the event. */
function escrituraFallida(key, text) {
  try { Promise.resolve(hooks.doBackup(key, text)).catch(() => {}); } catch { /* never towards the caller */ }
  try { window.dispatchEvent(new Event(STORAGE_FULL_EVENT)); } catch { /* idem */ }
}

// The value each key's text was last decoded into, with that text: a holder that writes back the
// very value it read would only encode the same text again.
const leidos = new Map();

export const store = {
  get(key, fallback) {
    try {
      const t = engine.getItem(key);
      if (t === null || t === undefined) return fallback;
      const v = JSON.parse(t);
      // A record of the wrong kind (older or hand-edited data) reads like unreadable text: the
      // screens use what they read without checks, and the holder writes the default over it.
      if (!registroValido(key, v)) return fallback;
      leidos.set(key, { text: t, value: v });
      return v;
    } catch {
      return fallback;
    }
  },
  set(key, value) {
    let text;
    try { text = JSON.stringify(value); } catch { text = undefined; }
    if (text === undefined) {
      // A value that cannot be encoded never replaces the stored text: it takes the failed-write
      // path, so the last good text stays and a snapshot is taken.
      escrituraFallida(key, undefined);
      return;
    }
    try {
      engine.setItem(key, text, () => escrituraFallida(key, text));
    } catch {
      escrituraFallida(key, text);
      return;
    }
    try { hooks.scheduleBackup(); } catch { /* idem */ }
  },
  del(key) {
    try { engine.removeItem(key); } catch { /* ignored by contract */ }
  },
  /** The raw stored text of a key, or null. */
  getText(key) {
    try { return engine.getItem(key) ?? null; } catch { return null; }
  },
  /** Stores a text as it is (no JSON, no backup request); true when it was stored or queued. */
  setText(key, text) {
    try { engine.setItem(key, String(text)); return true; } catch { return false; }
  },
  /** Every stored key, in the storage's order. */
  keys() {
    try { return engine.keys(); } catch { return []; }
  },
  /** Resolves once every pending write has reached the storage (or been refused). */
  flush() {
    try { return Promise.resolve(engine.flush()).catch(() => {}); } catch { return Promise.resolve(); }
  },
  /** Sends every pending write at once, without waiting: the page is about to unload. */
  despachar() {
    try { engine.despachar(); } catch { /* idem */ }
  },
};

/** Reloads the page once every pending write is stored (restore, import and reset use it). */
export async function recargar() {
  await store.flush();
  window.location.reload();
}

/** The storage-full warning: shown on the first "velk-storage-full" of the page's life only. */
export function instalarAvisoLleno(win = window) {
  let mostrado = false;
  const oir = () => {
    if (mostrado) return;
    mostrado = true;
    try { win.alert(AVISO_LLENO); } catch { /* no dialog available */ }
  };
  win.addEventListener(STORAGE_FULL_EVENT, oir);
  return () => win.removeEventListener(STORAGE_FULL_EVENT, oir);
}

/**
 * `store.set`, except for the very value last read from the key's current text: that text is
 * already what the value encodes to, so only the snapshot request is made.
 */
export function persistir(key, value) {
  const l = leidos.get(key);
  if (l && l.value === value && store.getText(key) === l.text) {
    try { hooks.scheduleBackup(); } catch { /* never towards the caller */ }
    return;
  }
  store.set(key, value);
}

/** A piece of component state bound to a stored key, written whole on mount and on every change. */
export function usePersist(key, initial = defaultOf(key)) {
  const [value, setValue] = useState(() => store.get(key, initial));
  useEffect(() => { persistir(key, value); }, [key, value]);
  return [value, setValue];
}
