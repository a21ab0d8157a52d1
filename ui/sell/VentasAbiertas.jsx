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
import { textoPago } from './checkout.js';

/** "2 prendas · $26.00 · Efectivo · 15/3/2025 14:32", from the sale as it was announced. */
export function detalleVenta(venta) {
  if (!venta || !Array.isArray(venta.items)) return '';
  return `${nItemsTxt(unidadesVenta(venta))} · $${fmt(venta.total)} · ${textoPago(venta)} · ${fechaCorta(venta.ts)} ${horaMin(venta.ts)}`;
}

export function VentasAbiertas() {
  const [ventas, setVentas] = useState([]);
  useEffect(() => {
    let vivo = true;
    ventasAbiertas().then((v) => { if (vivo) setVentas(v); });
    return () => { vivo = false; };
  }, []);
  if (ventas.length === 0) return null;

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
    <div role="alertdialog" aria-modal="true" aria-label={AVISO.ventasAbiertas} style={{ position: 'fixed', inset: 0,
      zIndex: 10002, display: 'flex', alignItems: 'center', justifyContent: 'center', padding: 20,
      background: 'rgba(10,14,20,.88)' }}>
      <Card style={{ maxWidth: 560, padding: 24 }}>
        <p style={{ fontSize: 15, margin: '0 0 12px', lineHeight: 1.5 }}>{AVISO.ventasAbiertas}</p>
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
