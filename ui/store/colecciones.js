// React's view of the store: a piece of component state bound to a stored key (usePersist), one
// hook per stored list and setting that the screens read, and whether the whole history is in.
// The store is the one source of truth; the state follows it (also when records arrive after the
// first screen). Writes go through the areas' actions.
import { useCallback, useEffect, useRef, useSyncExternalStore } from 'react';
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

/** Whether the whole history is loaded; screens over all of it show "Cargando…" until it is. */
export function useHistoriaCompleta() {
  return useSyncExternalStore(suscribirHistoria, () => store.historiaCompleta(), () => true);
}

const oyentesHistoria = new Set();
function suscribirHistoria(fn) {
  oyentesHistoria.add(fn);
  return () => oyentesHistoria.delete(fn);
}

/** Called by the start-up code when the last records of the long lists have arrived. */
export function avisarHistoriaCompleta() {
  for (const fn of [...oyentesHistoria]) {
    try { fn(); } catch { /* a listener's failure is its own */ }
  }
}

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
