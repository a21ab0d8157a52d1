// "Reportes": the store's health over the last 6 or 12 months, and the goals section below.
import { useMemo, useState } from 'react';
import { fmt, usd, bs } from '../model/money.js';
import { descargarArchivo, descargarTexto } from '../model/archivos.js';
import { H } from '../kit/ui.jsx';
import { Icon } from '../kit/Icon.jsx';
import { Despues } from '../kit/Despues.jsx';
import { modeloReportes, exportCSV, nombreCSV, ventanasMes } from './modelo.js';
import { archivoExcel, nombreExcel } from './excel.js';
import { _svgGrouped, _svgNeta, _svgDaily } from './charts.jsx';
import { SeccionMetas } from './SeccionMetas.jsx';
import { TXT, MENOS } from './textos.js';
import { useAnteriores, useProductos } from '../store/colecciones.js';
import { K } from '../store/keys.js';
import { useBcv } from '../store/tasa.js';
import { Rejilla, Tarjeta, Cifra, BadgeCambio, Muestra, Barra, ROJO, cabeza } from './piezas.jsx';

const T = TXT.rep;
const VERDE = 'var(--green)';
const OPACIDAD_TOP = [1, 0.86, 0.72, 0.58, 0.44];
// About the height of what is drawn after the first frame, so the page's length barely moves.
const ALTO_ABAJO = 1400;

/** Offers the monthly table as a CSV download; a failure leaves the table on screen, as it is. */
export function descargarCSV(meses, range) {
  descargarTexto(nombreCSV(range), exportCSV(meses), 'text/csv');
}

/** Offers the monthly table as a spreadsheet; its writer is loaded only now. */
export async function descargarExcel(meses, ventanas, range) {
  try {
    descargarArchivo(nombreExcel(range), await archivoExcel(meses, ventanas));
  } catch { /* as the CSV: a failed download leaves the table on screen */ }
}

const botonCabeza = {
  display: 'inline-flex', alignItems: 'center', gap: 6, padding: '8px 14px', borderRadius: 10, cursor: 'pointer',
  fontWeight: 700, fontSize: 13, border: '1px solid var(--line2)', background: 'var(--surface2)', color: 'var(--text)',
};

/**
 * The months shown, each read from the host when the page does not hold it (a month is read once
 * while the screen is open). Until they are in, the screen shows "Cargando…" in place of every
 * figure, chart and download, never a figure of part of them.
 */
export function ReportesRaruzu() {
  const [range, setRange] = useState(6);
  const meses = ventanasMes(Date.now(), range).map((w) => ({ clave: String(w.t0), desde: w.t0, hasta: w.t1 }));
  const ventas = useAnteriores(K.ventas, meses);
  const gastos = useAnteriores(K.gastos, meses);
  const devoluciones = useAnteriores(K.devoluciones, meses);
  const productos = useProductos();
  const bcv = useBcv();
  const listas = [ventas, gastos, devoluciones];
  const cargando = !listas.every((x) => x.listo);
  const fallida = listas.find((x) => x.fallo);
  const { r, ventanas } = useMemo(() => {
    if (cargando) return { r: null, ventanas: null };
    const now = Date.now();
    return {
      r: modeloReportes({ ventas: ventas.lista, gastos: gastos.lista, devoluciones: devoluciones.lista, productos }, now, range),
      ventanas: ventanasMes(now, range),
    };
  }, [ventas.lista, gastos.lista, devoluciones.lista, productos, range, cargando]);

  const periodo = (n) => {
    const on = range === n;
    return (
      <button key={n} type="button" aria-pressed={on} onClick={() => setRange(n)}
        style={{ padding: '8px 14px', borderRadius: 10, cursor: 'pointer', fontWeight: 700, fontSize: 13,
          border: `1px solid ${on ? 'var(--accent)' : 'var(--line2)'}`,
          background: on ? 'color-mix(in srgb, var(--accent) 14%, transparent)' : 'var(--surface2)',
          color: on ? 'var(--accent)' : 'var(--text2)' }}>
        {T.meses(n)}
      </button>
    );
  };

  const cabeza = (
    <H sub={T.sub} right={(
      <div style={{ display: 'flex', gap: 8, alignItems: 'center', flexWrap: 'wrap' }}>
        {periodo(6)}{periodo(12)}
        <button type="button" title={T.csvHint} disabled={!r} onClick={() => descargarCSV(r.meses, range)} style={botonCabeza}>
          <Icon name="download" size={15} />{T.csv}
        </button>
        <button type="button" title={T.excelHint} disabled={!r} onClick={() => descargarExcel(r.meses, ventanas, range)}
          style={botonCabeza}>
          <Icon name="download" size={15} />{T.excel}
        </button>
      </div>
    )}>{T.titulo}</H>
  );

  if (!r) {
    return (
      <div style={{ animation: 'fadeUp .3s ease' }}>
        {cabeza}
        {fallida ? (
          <Tarjeta titulo={T.noSeLeyeron} role="alert">
            <button type="button" style={botonCabeza} onClick={() => { for (const x of listas) x.reintentar(); }}>
              {T.reintentar}
            </button>
          </Tarjeta>
        ) : <Tarjeta titulo={T.cargando} role="status" aria-busy="true" />}
      </div>
    );
  }
  const { cur } = r;

  return (
    <div style={{ animation: 'fadeUp .3s ease' }}>
      {cabeza}

      <Rejilla min={175}>
        <Cifra caption={T.tNeta(cur.label)} valor={usd(cur.neta)} badge={<BadgeCambio cambio={r.cambios.neta} />}
          sub={bs(cur.neta, bcv)} />
        <Cifra caption={T.tFlujo}
          valor={`${r.flujoNeto >= 0 ? '+$' : `${MENOS}$`}${fmt(Math.abs(r.flujoNeto))}`}
          badge={<BadgeCambio cambio={r.cambios.flujo} />} sub={T.tFlujoSub(fmt(cur.entro), fmt(cur.salio))} />
        <Cifra caption={T.tVentas} valor={usd(cur.ventas)} badge={<BadgeCambio cambio={r.cambios.ventas} />}
          sub={T.ventasN(cur.n)} />
        <Cifra caption={T.tTicket} valor={usd(r.ticket)} sub={T.porVenta} />
      </Rejilla>

      <Tarjeta titulo={T.flujo} style={{ marginBottom: 14 }}
        sub={<>Dinero que <b>entró</b> (ventas cobradas) vs. dinero que <b>salió</b> (gastos y devoluciones), por mes.</>}
        right={<Leyenda items={[[VERDE, T.entro], [ROJO, T.salio]]} />}>
        {_svgGrouped(r.meses)}
      </Tarjeta>

      <Rejilla min={300}>
        <Tarjeta titulo={T.ganMensual}
          sub={<>Ventas {MENOS} costo {MENOS} gastos = <b>ganancia neta</b>, por mes.</>}
          right={<Leyenda items={[[VERDE, T.gananciaNeta]]} />}>
          {_svgNeta(r.meses)}
        </Tarjeta>
        <Tarjeta titulo={T.dolar} sub={T.dolarSub(cur.label, fmt(cur.ventas))}>
          <CadaDolar cur={cur} margen={r.margen} />
        </Tarjeta>
      </Rejilla>

      {/* Below the window when the screen opens: drawn right after the first frame. */}
      <Despues alto={ALTO_ABAJO}>
        <Rejilla min={300}>
          <Tarjeta titulo={T.porDia} sub={T.porDiaSub}>{_svgDaily(r.diario)}</Tarjeta>
          <Tarjeta titulo={T.metodos} sub={T.metodosSub}>
            {r.metodos.lineas.length === 0 ? <Vacio>{T.sinMetodos}</Vacio> : r.metodos.lineas.map((l) => (
              <div key={l.key} style={{ marginBottom: 12 }}>
                <div style={{ display: 'flex', justifyContent: 'space-between', gap: 8, fontSize: 13.5, marginBottom: 5 }}>
                  <Muestra color={l.color}>{l.name}</Muestra>
                  <span style={{ fontWeight: 700 }}>
                    {usd(l.v)} <small style={{ color: 'var(--text3)', fontWeight: 600 }}>{`${l.p}%`}</small>
                  </span>
                </div>
                <Barra share={l.v / r.metodos.lineas[0].v} color={l.color} alto={12} />
              </div>
            ))}
          </Tarjeta>
        </Rejilla>

        <Rejilla min={300}>
          <Tarjeta titulo={T.top} sub={T.topSub}>
            {r.top.length === 0 ? <Vacio>{T.sinTop}</Vacio> : r.top.map((p, i) => (
              <div key={i} style={{ display: 'flex', alignItems: 'center', gap: 12, marginBottom: 11 }}>
                <div style={{ flex: 1, minWidth: 0 }}>
                  <div style={{ fontSize: 13.5, marginBottom: 5, overflow: 'hidden', textOverflow: 'ellipsis', whiteSpace: 'nowrap' }}>
                    {`${p.emoji} ${p.n}`} <small style={{ color: 'var(--text3)' }}>{T.und(p.q)}</small>
                  </div>
                  <Barra share={r.top[0].v ? p.v / r.top[0].v : 0} color={VERDE} alto={10} opacity={OPACIDAD_TOP[i]} />
                </div>
                <span style={{ fontWeight: 700, fontSize: 14 }}>{usd(p.v)}</span>
              </div>
            ))}
          </Tarjeta>
          <Tarjeta titulo={T.salud} sub={T.saludSub}>
            <Linea l={T.hMargen} r={`${r.margen}%`} color={r.margen >= 0 ? VERDE : ROJO} />
            <Linea l={T.hGastos} r={`${r.gastosPct}%`} />
            <Linea l={T.hDevol} r={usd(cur.devol)} color="var(--warm)" />
            <Linea l={T.hPositivos} r={String(r.positivos)} color={VERDE} />
            <Linea l={T.hReserva} r={usd(r.reserva)} ultima />
          </Tarjeta>
        </Rejilla>

        <SeccionMetas ventasPeriodo={r.metas.ventasPeriodo} costoPeriodo={r.metas.costoPeriodo}
          ventasMes={r.metas.ventasMes} bcv={bcv} />
      </Despues>
    </div>
  );
}

function Leyenda({ items }) {
  return (
    <div style={{ display: 'flex', gap: 14, fontSize: 12.5, color: 'var(--text2)' }}>
      {items.map(([color, txt]) => <Muestra key={txt} color={color}>{txt}</Muestra>)}
    </div>
  );
}

const Vacio = ({ children }) => <p style={{ color: 'var(--text3)', fontSize: 13.5, margin: '6px 0' }}>{children}</p>;

function Linea({ l, r, color, ultima }) {
  return (
    <div style={{ display: 'flex', justifyContent: 'space-between', gap: 10, padding: '9px 0', fontSize: 13.5,
      borderBottom: ultima ? 'none' : '1px solid var(--line)' }}>
      <span style={{ color: 'var(--text2)' }}>{l}</span>
      <span style={{ fontWeight: 800, color: color || 'var(--text)' }}>{r}</span>
    </div>
  );
}

/** Where each dollar of this month's sales went: cost, expenses and what is left. */
function CadaDolar({ cur, margen }) {
  if (!(cur.ventas > 0)) return <Vacio>{T.sinVentasDolar}</Vacio>;
  if (!(cur.neta >= 0)) return <Vacio>{T.gastosSuperan}</Vacio>;
  const pc = (x) => `${x / cur.ventas * 100}%`;
  const fila = (color, txt, monto, extra) => (
    <div style={{ display: 'flex', justifyContent: 'space-between', alignItems: 'center', gap: 8, fontSize: 13.5,
      padding: '5px 0', ...extra }}>
      {color ? <Muestra color={color}>{txt}</Muestra> : <span>{txt}</span>}
      <span style={{ fontWeight: 700 }}>{monto}</span>
    </div>
  );
  return (
    <div>
      <div style={{ display: 'flex', height: 20, borderRadius: 6, overflow: 'hidden', marginBottom: 14 }}>
        <div style={{ width: pc(cur.costo), background: 'var(--warm)' }} />
        <div style={{ width: pc(cur.gastos), background: ROJO }} />
        <div style={{ width: pc(cur.neta), background: VERDE }} />
      </div>
      {fila(null, T.ventasTot, usd(cur.ventas))}
      {fila('var(--warm)', T.costoMerc, `${MENOS}$${fmt(cur.costo)}`)}
      {fila(ROJO, T.gastosMes, `${MENOS}$${fmt(cur.gastos)}`)}
      <div style={{ borderTop: '1px dashed var(--line2)', marginTop: 6, paddingTop: 8, display: 'flex',
        justifyContent: 'space-between', alignItems: 'center', gap: 8 }}>
        <Muestra color={VERDE}><span style={{ fontSize: 13.5, fontWeight: 700 }}>{T.netaMargen(margen)}</span></Muestra>
        <span style={{ ...cabeza, fontSize: 22, color: VERDE }}>{usd(cur.neta)}</span>
      </div>
      {cur.devol > 0 && (
        <div style={{ color: 'var(--text3)', fontSize: 12, marginTop: 8 }}>{T.devolMes(fmt(cur.devol))}</div>
      )}
    </div>
  );
}
