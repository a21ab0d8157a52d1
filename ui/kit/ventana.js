// Long lists that draw only what is on screen. The page scrolls as a whole (the window, not a box
// inside it), so the list works out which of its items the window shows, draws those and a
// margin around them, and stands in for the rest with empty space of their height: opening a
// catalogue of thousands of products costs what opening a few dozen does. A list drawn anew (the
// screen opened, a search typed) first draws only what the window shows, so it is on screen
// within the frame; the margin follows when the page has nothing else to do.
import { useCallback, useEffect, useLayoutEffect, useMemo, useRef, useState } from 'react';
import { cuandoOcioso } from './ocio.js';

const enNavegador = typeof window !== 'undefined';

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
 * say): when it changes, the list is drawn anew. Items drawn with `medir(i)` as their ref have
 * their real height measured.
 *
 * Answers { inicio, fin, antes, despues, medir, refLista }: draw items inicio … fin − 1 between
 * an empty block `antes` px high and one `despues` px high.
 */
export function useVentana({ cantidad, estimar, clave = (i) => i, margen = 800, lista }) {
  const refLista = useRef(null);
  const medidos = useRef(new Map()); // clave → measured height
  const [version, setVersion] = useState(0);
  // Where the list stood at the last reading: the top of the list in the window, and the
  // window's height. Before the first reading the list is taken to start at the window's top
  // (reading where it stands before its first drawing would lay the page out twice).
  const vista = useRef({ top: 0, alto: enNavegador ? window.innerHeight : 800 });
  const soloVentana = () => ({ desde: -vista.current.top, hasta: -vista.current.top + vista.current.alto, lleno: false });
  // The stretch of the list that is drawn, in the list's own px, and whether the margin is in it.
  // With the margin it is redrawn only when the window comes within half a margin of its ends,
  // so neither scrolling inside it nor the first reading of where the list stands costs a second
  // drawing.
  const [tramo, setTramo] = useState(soloVentana);
  const [dibujada, setDibujada] = useState(lista);
  if (dibujada !== lista) {
    setDibujada(lista);
    setTramo(soloVentana());
  }

  const altos = useMemo(() => {
    const out = new Array(cantidad);
    for (let i = 0; i < cantidad; i++) {
      const m = medidos.current.get(clave(i));
      out[i] = m === undefined ? estimar(i) : m;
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

  // Where the window stands over the list. Read in an animation frame, when the browser lays the
  // page out anyway, never in the middle of a drawing (which would make it lay out twice). Until
  // the margin is added, only what comes into the window is drawn.
  useEffect(() => {
    if (!enNavegador || typeof requestAnimationFrame !== 'function') return undefined;
    const leer = () => {
      const el = refLista.current;
      if (!el) return;
      const top = el.getBoundingClientRect().top;
      const alto = window.innerHeight;
      vista.current = { top, alto };
      setTramo((t) => {
        if (!t.lleno) return t.desde <= Math.max(0, -top) && t.hasta >= -top + alto ? t : soloVentana();
        if (t.desde <= -top - margen / 2 && t.hasta >= -top + alto + margen / 2) return t;
        return { desde: -top - margen, hasta: -top + alto + margen, lleno: true };
      });
    };
    let pendiente = requestAnimationFrame(() => { pendiente = 0; leer(); });
    const alMover = () => {
      if (pendiente) return;
      pendiente = requestAnimationFrame(() => { pendiente = 0; leer(); });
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
  const observador = useRef(null);
  const claveDe = useRef(new WeakMap()); // element → { k: clave, e: its estimated height }
  const elementos = useRef(new Map()); // clave → element, to stop watching it when it goes
  if (observador.current === null && enNavegador && typeof ResizeObserver === 'function') {
    observador.current = new ResizeObserver((entradas) => {
      let cambio = false;
      for (const e of entradas) {
        const item = claveDe.current.get(e.target);
        if (item === undefined) continue;
        const h = e.target.offsetHeight;
        const asumido = medidos.current.get(item.k) ?? item.e;
        if (h > 0 && h !== asumido) {
          medidos.current.set(item.k, h);
          cambio = true;
        }
      }
      if (cambio) setVersion((n) => n + 1);
    });
  }
  useLayoutEffect(() => () => observador.current && observador.current.disconnect(), []);
  const medir = useCallback((i) => {
    const k = clave(i);
    const e = estimar(i);
    return (el) => {
      const ro = observador.current;
      if (!ro) return;
      const previo = elementos.current.get(k);
      if (previo && previo !== el) { ro.unobserve(previo); elementos.current.delete(k); }
      if (!el) return;
      claveDe.current.set(el, { k, e });
      elementos.current.set(k, el);
      ro.observe(el);
    };
  }, [clave, estimar]);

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
