// At a start: the sales the program stopped before confirming (killed between "Cobrar" and its
// answer, or while the page still asked, or restarted before a page could reach it), each said
// plainly as stored or not, so the cashier neither charges twice nor loses one; and those a full
// disk refused, stored now or still waiting for room.
import { useEffect, useState } from 'react';
import { fechaCorta, horaMin } from '../model/fechas.js';
import { fmt } from '../model/money.js';
import { nItemsTxt, nroVenta, unidadesVenta } from '../model/ventas.js';
import { AVISO } from '../store/avisos.js';
import { Card, ERR, OK, btnPri } from '../kit/ui.jsx';
import { cerrarVenta, ventasAbiertas } from './acciones.js';
import { hayHost, invocar } from '../host/cliente.js';
import { textoPago } from './checkout.js';

/** "2 prendas · $26.00 · Efectivo · 15/3/2025 14:32", from the sale as it was announced. */
export function detalleVenta(venta) {
  if (!venta || !Array.isArray(venta.items)) return '';
  return `${nItemsTxt(unidadesVenta(venta))} · $${fmt(venta.total)} · ${textoPago(venta)} · ${fechaCorta(venta.ts)} ${horaMin(venta.ts)}`;
}

/**
 * What the notice says of how the sales were left: the program stopped (killed, a power cut, a
 * restart) if it began after one of them was rung; only the screen started again (a reload) if
 * the program was running through all of them. `inicio`: when the program began, or null.
 */
export function encabezado(ventas, inicio) {
  const momento = (v) => Number((v.venta && v.venta.ts) ?? v.id);
  const recarga = Number.isFinite(inicio) && ventas.length > 0 && ventas.every((v) => momento(v) > inicio);
  return recarga ? AVISO.ventasAbiertasRecarga : AVISO.ventasAbiertas;
}

export function VentasAbiertas() {
  const [ventas, setVentas] = useState([]);
  // When the program began ({ ms }), once asked: the notice waits for it, so its first words are right.
  const [inicio, setInicio] = useState(() => (hayHost() ? null : { ms: null }));
  useEffect(() => {
    let vivo = true;
    ventasAbiertas().then((v) => { if (vivo) setVentas(v); });
    if (hayHost()) {
      invocar('host_info', {}).then((i) => { if (vivo) setInicio({ ms: Number(i && i.inicio) }); },
        () => { if (vivo) setInicio({ ms: null }); });
    }
    return () => { vivo = false; };
  }, []);
  if (ventas.length === 0 || inicio === null) return null;

  // Once read, they are no longer kept open: the next start says nothing of them. One still
  // waiting for room on the disk stays kept, and is stored by itself.
  const entendido = () => {
    for (const v of ventas) if (!v.porGuardar) cerrarVenta(v.id);
    setVentas([]);
  };
  const texto = (v) => {
    if (v.guardada) return AVISO.ventaSiGuardada(nroVenta(v.id));
    return v.porGuardar ? AVISO.ventaPorGuardar(nroVenta(v.id)) : AVISO.ventaNoSeGuardo(nroVenta(v.id));
  };
  return (
    <div role="alertdialog" aria-modal="true" aria-label={encabezado(ventas, inicio.ms)} style={{ position: 'fixed', inset: 0,
      zIndex: 10002, display: 'flex', alignItems: 'center', justifyContent: 'center', padding: 20,
      background: 'rgba(10,14,20,.88)' }}>
      <Card style={{ maxWidth: 560, padding: 24 }}>
        <p style={{ fontSize: 15, margin: '0 0 12px', lineHeight: 1.5 }}>{encabezado(ventas, inicio.ms)}</p>
        {ventas.map((v) => (
          <div key={v.id} data-testid="venta-abierta" style={{ margin: '0 0 12px' }}>
            <div style={{ fontSize: 16, fontWeight: 700, lineHeight: 1.5, color: v.guardada ? OK : ERR }}>{texto(v)}</div>
            {detalleVenta(v.venta) && <div style={{ fontSize: 13.5, color: 'var(--text2)' }}>{detalleVenta(v.venta)}</div>}
          </div>
        ))}
        <button type="button" style={btnPri} onClick={entendido}>{AVISO.entendido}</button>
      </Card>
    </div>
  );
}
