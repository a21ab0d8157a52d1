// The document's key-value store: synchronous reads and writes of JSON values under
// "raruzu_" keys. The engine underneath is swappable (the host's store, or localStorage).
import { useEffect, useState } from 'react';
import { defaultOf } from './keys.js';

export { VELK_PREFIX } from './keys.js';

/** localStorage as an engine: the text map the rest of the store works on. */
export const localEngine = {
  getItem: (k) => window.localStorage.getItem(k),
  setItem: (k, v) => window.localStorage.setItem(k, v),
  removeItem: (k) => window.localStorage.removeItem(k),
  keys: () => {
    const out = [];
    for (let i = 0; i < window.localStorage.length; i++) out.push(window.localStorage.key(i));
    return out;
  },
};

let engine = localEngine;
export function setEngine(e) { engine = e; }
export function getEngine() { return engine; }

// Backup hooks, installed by the automatic-backup module when the host is present.
let hooks = { scheduleBackup() {}, doBackup() {} };
export function setBackupHooks(h) { hooks = { ...hooks, ...h }; }

export const STORAGE_FULL_EVENT = 'velk-storage-full';

export const store = {
  get(key, fallback) {
    try {
      const t = engine.getItem(key);
      if (t === null || t === undefined) return fallback;
      return JSON.parse(t);
    } catch {
      return fallback;
    }
  },
  set(key, value) {
    const text = JSON.stringify(value);
    let ok = false;
    try {
      engine.setItem(key, text);
      ok = true;
    } catch { /* capacity or unavailable storage: the storage-full path below */ }
    if (ok) {
      hooks.scheduleBackup();
      return;
    }
    try { hooks.doBackup(key, text); } catch { /* never towards the caller */ }
    try { window.dispatchEvent(new Event(STORAGE_FULL_EVENT)); } catch { /* idem */ }
  },
  del(key) {
    try { engine.removeItem(key); } catch { /* ignored by contract */ }
  },
  /** The raw stored text of a key, or null. */
  getText(key) {
    try { return engine.getItem(key) ?? null; } catch { return null; }
  },
  /** Stores a text as it is (no JSON, no backup request); true when it was stored. */
  setText(key, text) {
    try { engine.setItem(key, text); return true; } catch { return false; }
  },
  /** Every stored key, in the storage's order. */
  keys() {
    try { return engine.keys(); } catch { return []; }
  },
};

/** A piece of component state bound to a stored key, written whole on mount and on every change. */
export function usePersist(key, initial = defaultOf(key)) {
  const [value, setValue] = useState(() => store.get(key, initial));
  useEffect(() => { store.set(key, value); }, [key, value]);
  return [value, setValue];
}
