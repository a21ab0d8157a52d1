// The program's start: the store first (what the first screen needs, so every read after it is
// synchronous), then the screen the store allows; the rest of the history follows once the first
// screen is drawn.
import { iniciarStore, cargarResto, latir } from './arranque.js';
import { AVISO } from '../store/avisos.js';
import { OtraPagina, DatosDanados, AlmacenDanado, AvisosHost, SinAlmacen, SinPuente } from './Pantallas.jsx';
import { App } from './App.jsx';
import { VentasAbiertas } from '../sell/VentasAbiertas.jsx';

export const OTRA_PAGINA_REINTENTO_MS = 3000;

/**
 * The program's own document without its bridge looks for it again after each of these waits;
 * after the last it loads itself again, and the new document gets the bridge the host has put
 * in place since.
 */
export const PUENTE_ESPERAS_MS = Object.freeze([250, 500, 1000, 2000, 4000]);

/** Starts the program in `root` (a React root) for the page `win`. */
export function arrancar(root, { win = window, esperasPuente = PUENTE_ESPERAS_MS } = {}) {
  const intentar = async (esperaba, vuelta) => {
    let r;
    try {
      r = await iniciarStore(win);
    } catch {
      r = { estado: 'sin_almacen' };
    }
    if (r.estado === 'sin_puente') {
      root.render(<SinPuente />);
      if (vuelta < esperasPuente.length) setTimeout(() => intentar(esperaba, vuelta + 1), esperasPuente[vuelta]);
      else win.location.reload();
      return;
    }
    if (r.estado === 'otra_pagina') {
      root.render(<OtraPagina />);
      setTimeout(() => intentar(true, 0), OTRA_PAGINA_REINTENTO_MS);
      return;
    }
    if (r.estado === 'danado') {
      root.render(<DatosDanados claves={r.claves} />);
      return;
    }
    if (r.estado === 'almacen_danado') {
      root.render(<AlmacenDanado motivo={r.motivo} />);
      return;
    }
    // No shop is opened on a store that could not be opened: a sale rung there would be lost.
    if (r.estado === 'sin_almacen') {
      root.render(<SinAlmacen motivo={r.motivo} alReintentar={() => win.location.reload()} />);
      return;
    }
    root.render(<><App /><AvisosHost /><VentasAbiertas /></>);
    // A page that waited is told how the other one went: closed, or gone silent.
    latir({
      alRelevo: (como) => {
        if (!esperaba || !como) return;
        setTimeout(() => win.alert(como === 'cerrada' ? AVISO.otraSeCerro : AVISO.otraSinRespuesta), 0);
      },
    });
    win.requestAnimationFrame(() => setTimeout(cargarResto, 0));
  };
  return intentar(false, 0);
}
