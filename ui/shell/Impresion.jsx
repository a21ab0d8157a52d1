// Printing receipts: the receipt is drawn into the print area and goes to the chosen printer at
// once (on paper of the roll's width and the receipt's own height) or through the system's dialog.
// The shell holds it behind one hook; the screens get the functions that print.
import { useCallback, useEffect, useLayoutEffect, useRef, useState } from 'react';
import { createPortal } from 'react-dom';
import { ERR, btnSec } from '../kit/ui.jsx';
import { ReciboVenta, ReciboCierre, ReciboBalance, ReciboPrueba } from '../sell/Recibos.jsx';
import { hayHost } from '../host/cliente.js';
import { IMPRESION_TXT, ROLLOS, altoPapel, configImpresora, imprimirPagina } from '../host/impresion.js';
import { useImpresora, usePerfil } from '../store/colecciones.js';
import { useBcv } from '../store/tasa.js';

const PRINT_DEMORA_MS = 80;
/** How long the receipt printer may take to take a receipt before the cashier is told. */
export const ESPERA_IMPRESORA_MS = 60000;

/**
 * The roll's paper: as wide as the roll, no page margins, the receipt centred on the printable
 * width. WebKit prints a page whose content is exactly the paper's width at its true size (a
 * narrower one it draws smaller), so the sides are blank paper here rather than page margins.
 */
function HojaRollo({ rollo, children }) {
  return (
    <div className="hoja-rollo" style={{ width: `${rollo.ancho}mm`, boxSizing: 'border-box', background: '#fff',
      padding: `0 ${(rollo.ancho - rollo.util) / 2}mm` }}>
      <style>{'@page { margin: 0; }'}</style>
      {children}
    </div>
  );
}

/** A receipt that did not reach the chosen printer: why, and the way to print it anyway. */
function AvisoImpresion({ texto, conDialogo, cerrar }) {
  return (
    <div role="alert" style={{ position: 'fixed', left: '50%', bottom: 18, transform: 'translateX(-50%)', zIndex: 9000,
      background: 'var(--card)', border: `1px solid ${ERR}`, borderRadius: 12, boxShadow: 'var(--sh2)',
      padding: '10px 14px', display: 'flex', gap: 12, alignItems: 'center', flexWrap: 'wrap', fontSize: 14,
      maxWidth: 'calc(100vw - 40px)' }}>
      <span style={{ flex: '1 1 260px' }}>{texto}</span>
      <button type="button" onClick={conDialogo} style={{ ...btnSec, padding: '6px 12px' }}>{IMPRESION_TXT.conDialogo}</button>
      <button type="button" onClick={cerrar} style={{ ...btnSec, padding: '6px 12px' }}>{IMPRESION_TXT.cerrar}</button>
    </div>
  );
}

const conLimite = (promesa, ms, motivo) => new Promise((res, rej) => {
  const t = setTimeout(() => rej(new Error(motivo)), ms);
  promesa.then((v) => { clearTimeout(t); res(v); }, (e) => { clearTimeout(t); rej(e); });
});

/**
 * The four receipts' print functions and `vista`, what the shell draws for them (the receipt in
 * the print area, and the notice of a receipt the printer did not take).
 */
export function useImpresion() {
  const perfil = usePerfil();
  const bcv = useBcv();
  const impresora = useImpresora();
  // The receipt being printed: `crear(ancho, directo)` draws it; `directo` ({ nombre, rollo }) when
  // it goes straight to the chosen printer; `aviso` when that failed and the cashier decides.
  const [trabajo, setTrabajo] = useState(null);
  // A receipt on its way to the printer keeps the print area until the printer took it; a print
  // call meanwhile waits here (the newest one wins, as within the 80 ms).
  const enVuelo = useRef(false);
  const enEspera = useRef(null);
  // This host prints only through the dialog (a browser): found once, kept for the page's life.
  const soloDialogo = useRef(false);

  // A receipt waiting to print is drawn first. Then, 80 ms later: to the chosen printer on paper
  // of the roll's width and the receipt's own height, or through the dialog (cleared after it).
  useEffect(() => {
    if (!trabajo || trabajo.aviso) return undefined;
    if (!trabajo.directo) {
      const despues = () => setTrabajo(null);
      window.addEventListener('afterprint', despues, { once: true });
      const t = setTimeout(() => window.print(), PRINT_DEMORA_MS);
      return () => {
        clearTimeout(t);
        window.removeEventListener('afterprint', despues);
      };
    }
    let vigente = true;
    const terminar = (siNoHayOtro) => {
      enVuelo.current = false;
      const otro = enEspera.current;
      enEspera.current = null;
      if (vigente) setTrabajo(otro ? { ...otro, directo: soloDialogo.current ? null : otro.directo } : siNoHayOtro);
    };
    const t = setTimeout(() => {
      const { nombre, rollo } = trabajo.directo;
      const hoja = document.getElementById('print-root');
      const alto = altoPapel(hoja ? hoja.getBoundingClientRect().height : 0, rollo.ancho);
      enVuelo.current = true;
      conLimite(imprimirPagina({ impresora: nombre, ancho: rollo.ancho, alto }), ESPERA_IMPRESORA_MS, IMPRESION_TXT.sinRespuesta)
        .then((r) => {
          if (r && r.directa === false) {
            soloDialogo.current = true;
            terminar({ ...trabajo, directo: null });
          } else {
            terminar(null);
          }
        }, (e) => terminar({ ...trabajo, aviso: IMPRESION_TXT.noSePudo(nombre, (e && e.message) || String(e)) }));
    }, PRINT_DEMORA_MS);
    return () => {
      vigente = false;
      clearTimeout(t);
    };
  }, [trabajo]);

  const imprimir = useCallback((crear) => {
    const cfg = configImpresora(impresora);
    const directo = cfg.nombre && hayHost() && !soloDialogo.current ? { nombre: cfg.nombre, rollo: ROLLOS[cfg.rollo] } : null;
    const nuevo = { crear, directo, aviso: null };
    if (enVuelo.current) enEspera.current = nuevo;
    else setTrabajo(nuevo);
  }, [impresora]);

  const negocio = perfil && perfil.nombre;
  const imprimirRecibo = useCallback((v) => imprimir((ancho) => <ReciboVenta {...v} negocio={negocio} perfil={perfil} bcv={bcv} ancho={ancho} />),
    [imprimir, negocio, perfil, bcv]);
  const imprimirCierre = useCallback((v) => imprimir((ancho) => <ReciboCierre {...v} negocio={negocio} perfil={perfil} ancho={ancho} />),
    [imprimir, negocio, perfil]);
  const imprimirBalance = useCallback((v) => imprimir((ancho) => <ReciboBalance {...v} negocio={negocio} perfil={perfil} ancho={ancho} />),
    [imprimir, negocio, perfil]);
  const imprimirPrueba = useCallback(() => {
    const ts = Date.now();
    imprimir((ancho, directo) => (
      <ReciboPrueba negocio={negocio} perfil={perfil} bcv={bcv} ancho={ancho} ts={ts}
        impresora={directo ? directo.nombre : ''} rollo={directo ? directo.rollo : null} />
    ));
  }, [imprimir, negocio, perfil, bcv]);

  const printRoot = typeof document !== 'undefined' ? document.getElementById('print-root') : null;
  const rollo = trabajo && trabajo.directo ? trabajo.directo.rollo : null;
  // A receipt for the roll is laid out (off screen) before it prints, so its height is known.
  useLayoutEffect(() => {
    if (printRoot) printRoot.classList.toggle('rollo', !!rollo);
  }, [printRoot, rollo]);
  let hoja = null;
  if (trabajo) hoja = rollo ? <HojaRollo rollo={rollo}>{trabajo.crear(rollo.util, trabajo.directo)}</HojaRollo> : trabajo.crear(undefined, null);

  const vista = (
    <>
      {hoja && printRoot ? createPortal(hoja, printRoot) : null}
      {trabajo && trabajo.aviso && (
        <AvisoImpresion texto={trabajo.aviso} cerrar={() => setTrabajo(null)}
          conDialogo={() => setTrabajo({ ...trabajo, directo: null, aviso: null })} />
      )}
    </>
  );
  return { imprimirRecibo, imprimirCierre, imprimirBalance, imprimirPrueba, vista };
}
