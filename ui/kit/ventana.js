// Long lists that draw only what is on screen. The page scrolls as a whole (the window, not a box
// inside it), so the list works out which of its items the window shows, draws those and a
// margin around them, and stands in for the rest with empty space of their height: opening a
// catalogue of thousands of products costs what opening a few dozen does. A list drawn anew (the
// screen opened, a search typed) first draws only what the window shows, so it is on screen
// within the frame; the margin follows when the page has nothing else to do.
import { useEffect, useLayoutEffect, useMemo, useRef, useState } from 'react';
import { cuandoOcioso } from './ocio.js';

const enNavegador = typeof window !== 'undefined';

// Where each named list stood in the page when it was last read: its top, in px from the top of
// the page. A screen opened again draws its list from there, with no reading before its first
// drawing; a list read for the first time is read before its first drawing reaches the screen.
const posiciones = new Map();

// How far the page is scrolled, followed as it scrolls: asking the page while a screen is being
// drawn would make it lay out the screen that is going away.
let desplazamiento = 0;
if (enNavegador) {
  desplazamiento = window.scrollY;
  window.addEventListener('scroll', () => { desplazamiento = window.scrollY; }, { passive: true });
}

function vistaInicial(nombre) {
  const alto = enNavegador ? window.innerHeight : 800;
  const enPagina = nombre === undefined ? undefined : posiciones.get(nombre);
  if (enPagina === undefined || !enNavegador) return { top: 0, alto, leida: false };
  return { top: enPagina - desplazamiento, alto, leida: true };
}

/** The first index whose item ends below `y` (items laid out from the offsets in `inicios`). */
function buscar(inicios, altos, y) {
  let lo = 0;
  let hi = altos.length;
  while (lo < hi) {
    const mid = (lo + hi) >> 1;
    if (inicios[mid] + altos[mid] <= y) lo = mid + 1;
    else hi = mid;
  }
  return lo;
}

/**
 * The window of a list of `cantidad` items laid out top to bottom inside the element given to
 * `refLista`. `estimar(i)` is an item's height before it is measured; `clave(i)` names it, so a
 * measured height follows its item when the list is filtered or sorted; `margen` is how far
 * beyond the window, in px, items are drawn; `lista` is what the items are (the filtered list,
 * say): when it changes, the list is drawn anew; `nombre` names the list, so that drawn again it
 * starts where it stood. Items drawn with `medir(i)` as their ref have their real height measured.
 *
 * Answers { inicio, fin, antes, despues, medir, refLista }: draw items inicio … fin − 1 between
 * an empty block `antes` px high and one `despues` px high.
 */
export function useVentana({ cantidad, estimar, clave = (i) => i, margen = 800, lista, nombre }) {
  const refLista = useRef(null);
  const medidos = useRef(new Map()); // clave → measured height
  const [version, setVersion] = useState(0);
  // Where the list stood at the last reading: the top of the list in the window, the window's
  // height, and whether it was read (or known from the last time) rather than assumed.
  const vista = useRef(null);
  if (vista.current === null) vista.current = vistaInicial(nombre);
  const leer = (el) => {
    const top = el.getBoundingClientRect().top;
    desplazamiento = window.scrollY;
    vista.current = { top, alto: window.innerHeight, leida: true };
    if (nombre !== undefined) posiciones.set(nombre, top + desplazamiento);
  };
  const soloVentana = () => ({ desde: -vista.current.top, hasta: -vista.current.top + vista.current.alto, lleno: false });
  // The stretch of the list that is drawn, in the list's own px, and whether the margin is in it.
  // With the margin it is redrawn only when the window comes within half a margin of its ends,
  // so neither scrolling inside it nor the first reading of where the list stands costs a second
  // drawing. Nothing is drawn before the list knows where it stands.
  const [tramo, setTramo] = useState(() => (vista.current.leida ? soloVentana() : { desde: 0, hasta: 0, lleno: false }));
  const [dibujada, setDibujada] = useState(lista);
  if (dibujada !== lista) {
    setDibujada(lista);
    setTramo(soloVentana());
  }

  const altos = useMemo(() => {
    const out = new Array(cantidad);
    for (let i = 0; i < cantidad; i++) out[i] = estimar(i);
    // Only the items measured at another height than assumed are kept (see below).
    if (medidos.current.size) {
      for (let i = 0; i < cantidad; i++) {
        const m = medidos.current.get(clave(i));
        if (m !== undefined) out[i] = m;
      }
    }
    return out;
  }, [cantidad, estimar, clave, version]); // eslint-disable-line react-hooks/exhaustive-deps

  const inicios = useMemo(() => {
    const out = new Array(cantidad);
    let y = 0;
    for (let i = 0; i < cantidad; i++) { out[i] = y; y += altos[i]; }
    return out;
  }, [altos, cantidad]);
  const total = cantidad ? inicios[cantidad - 1] + altos[cantidad - 1] : 0;

  // A list not known yet reads where it stands before its first drawing reaches the screen: the
  // page above it is laid out in that frame anyway.
  useLayoutEffect(() => {
    const el = refLista.current;
    if (!el || !enNavegador || vista.current.leida) return;
    leer(el);
    setTramo((t) => (t.lleno ? t : soloVentana()));
  }, []); // eslint-disable-line react-hooks/exhaustive-deps

  // Where the window stands over the list. Read in an animation frame, when the browser lays the
  // page out anyway, never in the middle of a drawing (which would make it lay out twice). Until
  // the margin is added, only what comes into the window is drawn.
  useEffect(() => {
    if (!enNavegador || typeof requestAnimationFrame !== 'function') return undefined;
    const releer = () => {
      const el = refLista.current;
      if (!el) return;
      leer(el);
      const { top, alto } = vista.current;
      setTramo((t) => {
        if (!t.lleno) return t.desde <= Math.max(0, -top) && t.hasta >= -top + alto ? t : soloVentana();
        if (t.desde <= -top - margen / 2 && t.hasta >= -top + alto + margen / 2) return t;
        return { desde: -top - margen, hasta: -top + alto + margen, lleno: true };
      });
    };
    let pendiente = requestAnimationFrame(() => { pendiente = 0; releer(); });
    const alMover = () => {
      if (pendiente) return;
      pendiente = requestAnimationFrame(() => { pendiente = 0; releer(); });
    };
    window.addEventListener('scroll', alMover, { passive: true });
    window.addEventListener('resize', alMover);
    return () => {
      window.removeEventListener('scroll', alMover);
      window.removeEventListener('resize', alMover);
      if (pendiente) cancelAnimationFrame(pendiente);
    };
  }, [margen, total]); // eslint-disable-line react-hooks/exhaustive-deps

  // The margin, once what the window shows is drawn and the page is idle.
  useEffect(() => {
    if (tramo.lleno || !enNavegador || typeof requestAnimationFrame !== 'function') return undefined;
    return cuandoOcioso(() => {
      const { top, alto } = vista.current;
      setTramo((t) => (t.lleno ? t : { desde: -top - margen, hasta: -top + alto + margen, lleno: true }));
    });
  }, [tramo, margen]);

  const inicio = Math.min(cantidad, buscar(inicios, altos, tramo.desde));
  const fin = Math.min(cantidad, Math.max(inicio, buscar(inicios, altos, tramo.hasta) + 1));
  // Measured heights: an item whose height differs from what was assumed redraws the spacing.
  // An item keeps one ref while it is drawn, so drawing the list again neither stops nor starts
  // watching the items that stay.
  const observador = useRef(null);
  const claveDe = useRef(new WeakMap()); // element → clave
  const elementos = useRef(new Map()); // clave → element, to stop watching it when it goes
  // Both kept for every item ever drawn: at most one entry per item of the list.
  const estimados = useRef(new Map()); // clave → the height assumed when it was last drawn
  const refs = useRef(new Map()); // clave → its ref
  if (observador.current === null && enNavegador && typeof ResizeObserver === 'function') {
    observador.current = new ResizeObserver((entradas) => {
      let cambio = false;
      for (const e of entradas) {
        const k = claveDe.current.get(e.target);
        if (k === undefined) continue;
        const h = e.target.offsetHeight;
        const asumido = medidos.current.get(k) ?? estimados.current.get(k);
        if (h > 0 && h !== asumido) {
          medidos.current.set(k, h);
          cambio = true;
        }
      }
      if (cambio) setVersion((n) => n + 1);
    });
  }
  useLayoutEffect(() => () => observador.current && observador.current.disconnect(), []);
  const medir = (i) => {
    const k = clave(i);
    estimados.current.set(k, estimar(i));
    let ref = refs.current.get(k);
    if (!ref) {
      ref = (el) => {
        const ro = observador.current;
        const previo = elementos.current.get(k);
        if (previo && previo !== el) {
          if (ro) ro.unobserve(previo);
          elementos.current.delete(k);
        }
        if (!el) return;
        claveDe.current.set(el, k);
        elementos.current.set(k, el);
        if (ro) ro.observe(el);
      };
      refs.current.set(k, ref);
    }
    return ref;
  };

  return {
    inicio,
    fin,
    antes: cantidad ? inicios[inicio] ?? total : 0,
    despues: cantidad && fin > 0 ? total - (inicios[fin - 1] + altos[fin - 1]) : total,
    total,
    medir,
    refLista,
  };
}
