// React's view of the store: a piece of component state bound to a stored key (usePersist), one
// hook per stored list and setting that the screens read, and a list with older records the host
// holds, read while a screen is open (useAnteriores). The store is the one source of truth; the
// state follows it. Writes go through the areas' actions.
import { useCallback, useEffect, useMemo, useRef, useState, useSyncExternalStore } from 'react';
import { store } from './store.js';
import { K, defaultOf } from './keys.js';
import { hayHost, OCULTAS_A_LA_CAJA } from '../host/cliente.js';
import { sesionDueno } from '../host/pinHost.js';

/**
 * Whether this page stores the default of `key` when the store holds nothing under it. The
 * owner's books get theirs from the owner's session only: a page without it may not write them.
 */
const guardaDefecto = (key) => !hayHost() || sesionDueno() || !OCULTAS_A_LA_CAJA.includes(key);

/** [value, setValue]: like useState, but stored under `key`; the default is written on mount. */
export function usePersist(key, initial) {
  // One default object per component, so an absent key reads the same value on every render;
  // made the first time the key is found absent, not on every mount.
  const defecto = useRef(undefined);
  const leer = useCallback(() => store.conDefecto(key, () => {
    if (defecto.current === undefined) defecto.current = initial === undefined ? defaultOf(key) : initial;
    return defecto.current;
  }), [key]); // eslint-disable-line react-hooks/exhaustive-deps
  const value = useSyncExternalStore(useCallback((fn) => store.suscribir(key, fn), [key]), leer, leer);

  // When the component first appears an absent key gets its default stored, and a stored value
  // only asks for the snapshot that follows every start. A stored text that cannot be read is
  // never replaced by the default: it is damaged data, kept until the owner decides; nor is one
  // withheld from this page (it counts as stored).
  useEffect(() => {
    if (!store.has(key)) {
      if (guardaDefecto(key)) store.set(key, leer());
    } else store.pedirCopia();
  }, [key, leer]);

  const setValue = useCallback((v) => {
    const actual = leer();
    const nuevo = typeof v === 'function' ? v(actual) : v;
    if (nuevo !== actual) store.set(key, nuevo);
  }, [key, leer]);
  return [value, setValue];
}

/**
 * List `key` with older records read from the host while the screen is open: the page's own list
 * followed by the records the host holds past it of each period asked, in the list's order.
 * `pedidos` is [{ clave, desde, hasta, cumple?, max? }] (see store.leerAnteriores), `clave`
 * naming each: a period is read once while the component lives, asked again or not; with
 * `soltarOtros`, one no longer asked is let go at once (a search typed anew). A period the page
 * holds whole (from the moment its list is held from on) needs no read. Everything read is let go
 * when the component goes. Answers { lista, anteriores, listo, fallo, reintentar }: `listo` once
 * every period asked is read, `fallo` why one could not be.
 */
export function useAnteriores(key, pedidos, { soltarOtros = false } = {}) {
  const propia = usePersist(key)[0];
  const abiertas = useRef(null);
  if (abiertas.current === null) abiertas.current = new Map();
  const [, setCambio] = useState(0);
  const [intento, setIntento] = useState(0);
  const avisar = useCallback(() => setCambio((n) => n + 1), []);
  const desde = store.completaDesde(key);
  const necesarios = pedidos.filter((p) => (p.desde ?? -Infinity) < desde);
  const claves = necesarios.map((p) => p.clave).join('\n');
  useEffect(() => {
    const m = abiertas.current;
    let cambio = false;
    for (const p of necesarios) {
      if (m.has(p.clave)) continue;
      m.set(p.clave, store.leerAnteriores(key, p, avisar));
      cambio = true;
    }
    if (soltarOtros) {
      for (const [c, l] of m) {
        if (necesarios.some((p) => p.clave === c)) continue;
        l.soltar();
        m.delete(c);
        cambio = true;
      }
    }
    if (cambio) avisar();
  }, [key, claves, intento]); // eslint-disable-line react-hooks/exhaustive-deps
  useEffect(() => () => {
    for (const l of abiertas.current.values()) l.soltar();
    abiertas.current.clear();
  }, [key]);
  const lecturas = necesarios.map((p) => abiertas.current.get(p.clave));
  const firma = lecturas.map((l) => (l ? l.version : -1)).join(',');
  const anteriores = useMemo(() => {
    const hechas = lecturas.filter(Boolean);
    if (hechas.length <= 1) return hechas.length ? hechas[0].registros : SIN_REGISTROS;
    const todos = [];
    for (const l of hechas) l.registros.forEach((r, n) => todos.push([l.lugares[n], r]));
    return todos.sort((a, b) => a[0] - b[0]).map((x) => x[1]);
  }, [claves, firma]); // eslint-disable-line react-hooks/exhaustive-deps
  const lista = useMemo(() => (anteriores.length && Array.isArray(propia) ? propia.concat(anteriores) : propia),
    [propia, anteriores]);
  const caida = lecturas.find((l) => l && l.fallo);
  const reintentar = useCallback(() => {
    for (const [c, l] of abiertas.current) {
      if (!l.fallo) continue;
      l.soltar();
      abiertas.current.delete(c);
    }
    setIntento((n) => n + 1);
  }, []);
  return {
    lista,
    anteriores,
    listo: lecturas.every((l) => l && l.listo && !l.fallo),
    fallo: caida ? caida.fallo : null,
    reintentar,
  };
}

const SIN_REGISTROS = Object.freeze([]);

const useGuardado = (key) => usePersist(key)[0];

export const useProductos = () => useGuardado(K.productos);
export const useVentas = () => useGuardado(K.ventas);
export const useGastos = () => useGuardado(K.gastos);
export const useGastosFijos = () => useGuardado(K.gastosfijos);
export const useDevoluciones = () => useGuardado(K.devoluciones);
export const useCierres = () => useGuardado(K.cierres);
export const useImpuestos = () => useGuardado(K.taxcfg);
export const useEmpaque = () => useGuardado(K.empaque);
export const usePerfil = () => useGuardado(K.perfil);
export const useFinanzas = () => useGuardado(K.finanzas);
export const useImpresora = () => useGuardado(K.impresora);

/**
 * The lists and settings every start stores when they are absent, so the first snapshot already
 * holds each of them: what a holder would write on mount, for the keys no screen holds yet. The
 * owner's books among them wait for the owner's session.
 */
export const CLAVES_DE_INICIO = [K.theme, K.productos, K.ventas, K.gastos, K.devoluciones, K.taxcfg, K.empaque,
  K.perfil, K.impresora];

export function guardarDefectos(claves = CLAVES_DE_INICIO) {
  for (const k of claves) {
    if (!store.has(k)) {
      if (guardaDefecto(k)) store.set(k, defaultOf(k));
    } else store.pedirCopia();
  }
}
