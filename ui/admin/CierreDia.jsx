// "Cierre del día": the live figures of today, the closing itself and its confirmation window.
import { useEffect, useState } from 'react';
import { Sec, Modal, Row, btnPri, btnSec, OK, ERR } from '../kit/ui.jsx';
import { Icon } from '../kit/Icon.jsx';
import { usd, menosUsd, fmt } from '../model/money.js';
import { horaMin, inicioDia } from '../model/fechas.js';
import { datosZ, cierreDeHoy } from './cierre.js';
import { cerrarDia } from './acciones.js';
import { useCierres, useDevoluciones, useGastos, useVentas } from '../store/colecciones.js';

const colorNeta = (neta) => (neta >= 0 ? OK : ERR);

function Cifra({ cap, valor, color }) {
  return (
    <div style={{ flex: '1 1 120px', minWidth: 0 }}>
      <div style={{ fontSize: 12, color: 'var(--text3)', fontWeight: 600 }}>{cap}</div>
      <div style={{ fontFamily: 'var(--font-head)', fontWeight: 800, fontSize: 22, color: color || 'var(--text)' }}>{valor}</div>
    </div>
  );
}

const imprimirBtn = { ...btnSec, display: 'inline-flex', alignItems: 'center', gap: 8 };

/** Redraws at the next local midnight, so figures left open overnight never mix two days. */
function useDiaActual(now) {
  const [, setTick] = useState(0);
  useEffect(() => {
    const manana = new Date(inicioDia(now));
    manana.setDate(manana.getDate() + 1);
    const t = setTimeout(() => setTick((n) => n + 1), Math.max(0, manana.getTime() - now) + 50);
    return () => clearTimeout(t);
  }, [inicioDia(now)]); // eslint-disable-line react-hooks/exhaustive-deps
}

export function CierreDia({ imprimirCierre, ahora = Date.now }) {
  const ventas = useVentas();
  const gastos = useGastos();
  const devoluciones = useDevoluciones();
  const cierres = useCierres();
  const [registro, setRegistro] = useState(null);
  const now = ahora();
  useDiaActual(now);
  const z = datosZ(ventas, gastos, devoluciones, now);
  const ultimo = cierreDeHoy(cierres, now);

  const cerrar = () => setRegistro(cerrarDia(ahora()));

  return (
    <Sec icon="📅" title="Cierre del día">
      <div style={{ display: 'flex', gap: 12, flexWrap: 'wrap', marginBottom: 14 }}>
        <Cifra cap="Ventas" valor={usd(z.tVentas)} />
        <Cifra cap="Costo" valor={menosUsd(z.tCogs)} />
        <Cifra cap="Gastos" valor={menosUsd(z.gFunc)} />
        <Cifra cap="Neta" valor={usd(z.neta)} color={colorNeta(z.neta)} />
      </div>
      <div style={{ display: 'flex', gap: 8, flexWrap: 'wrap' }}>
        <button type="button" style={btnPri} onClick={cerrar}>📅 Hacer cierre del día</button>
        <button type="button" style={imprimirBtn} onClick={() => imprimirCierre(datosZ(ventas, gastos, devoluciones, ahora()))}>
          <Icon name="printer" size={16} />Imprimir cierre
        </button>
      </div>
      {ultimo && (
        <div style={{ marginTop: 10, fontSize: 12.5, color: OK }}>
          {`✓ Último cierre de hoy: ${horaMin(ultimo.ts)} · neta $${fmt(ultimo.neta)}. Puedes volver a cerrarlo y se actualiza.`}
        </div>
      )}
      {registro && (
        <Modal title="Cierre del día ✓" sub={registro.fecha} max={420} onClose={() => setRegistro(null)}
          footer={(
            <>
              <button type="button" style={imprimirBtn} onClick={() => imprimirCierre(registro)}>
                <Icon name="printer" size={16} />Imprimir
              </button>
              <button type="button" style={{ ...btnPri, marginLeft: 'auto' }} onClick={() => setRegistro(null)}>Listo</button>
            </>
          )}>
          <div style={{ fontSize: 14, display: 'grid', gap: 4 }}>
            <Row l="Ventas del día" r={String(registro.nComandas)} />
            <Row l="Total vendido" r={usd(registro.tVentas)} />
            {registro.tIva > 0 && <Row l="IVA cobrado" r={usd(registro.tIva)} />}
            <Row l="Costo de mercancía" r={menosUsd(registro.tCogs)} />
            <Row l="Gastos" r={menosUsd(registro.gFunc)} />
            {registro.tDevol > 0 && <Row l="Devoluciones" r={usd(registro.tDevol)} />}
          </div>
          <div style={{ borderTop: '1px solid var(--line)', margin: '12px 0', paddingTop: 12,
            display: 'flex', justifyContent: 'space-between', alignItems: 'baseline' }}>
            <b>Ganancia neta</b>
            <span style={{ fontFamily: 'var(--font-head)', fontWeight: 800, fontSize: 24, color: colorNeta(registro.neta) }}>
              {usd(registro.neta)}
            </span>
          </div>
          {registro.porMetodo.length > 0 && (
            <div style={{ borderTop: '1px solid var(--line)', paddingTop: 10, fontSize: 13.5 }}>
              <div style={{ fontSize: 11, fontWeight: 700, textTransform: 'uppercase', color: 'var(--text3)',
                letterSpacing: 0.4, marginBottom: 6 }}>Por forma de pago</div>
              {registro.porMetodo.map((p, i) => <Row key={i} l={p.name} r={usd(p.monto)} />)}
            </div>
          )}
        </Modal>
      )}
    </Sec>
  );
}
