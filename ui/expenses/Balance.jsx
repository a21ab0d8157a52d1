// The result of today or of the current month, its best sellers and payment split, and the list
// of the period's sales, where a whole sale is returned.
import { useMemo, useState } from 'react';
import { fmt, PAY } from '../model/money.js';
import { montoDanado, TXT_DANADO } from '../model/numero.js';
import { diaMesCorto, horaMin } from '../model/fechas.js';
import { nroVenta } from '../model/ventas.js';
import { Icon } from '../kit/Icon.jsx';
import { AMBER, Badge, btnSec, Card, ERR, GOLD, H, INK, OK, inp, lab } from '../kit/ui.jsx';
import { BUSQUEDA_MAX, buscarVentas, criterioBusqueda, figurasPeriodo, TAB_HOY, TAB_MES, valoresBalance } from './balance.js';
import { textoConfirmarDevolucion } from './devolver.js';
import { devolverVenta } from './acciones.js';
import { useAnteriores, useGastos, useProductos, useVentas } from '../store/colecciones.js';
import { K } from '../store/keys.js';

export const TXT = {
  titulo: 'Balance',
  sub: 'Cuánto vendiste, cuánto gastaste y cuánto te queda limpio.',
  imprimir: (tab) => `Imprimir ${tab === TAB_MES ? 'mes' : 'día'}`,
  tabHoy: 'Hoy',
  tabMes: 'Este mes',
  ventas: 'Ventas',
  costo: 'Costo de lo vendido',
  gastos: 'Gastos',
  devoluciones: (n) => `Devoluciones (${n})`,
  ganancia: 'Ganancia neta',
  masVendidos: '🏆 Más vendidos',
  und: (q) => `${q} und`,
  notaVendidos: 'Úsalo para saber qué reponer primero.',
  porPago: '💳 Por forma de pago',
  sinVentasPeriodo: 'Sin ventas en este período.',
  pie: (n, u) => `${n} venta(s) · ${u} prenda(s)`,
  lista: '🧾 Ventas del período',
  sinVentas: 'Sin ventas todavía.',
  devuelta: 'Devuelta',
  devolver: '↩ Devolver',
  devolverTitulo: 'Devolver esta venta (repone el stock)',
  danadaTitulo: 'El total guardado de esta venta está dañado: no se puede devolver desde aquí.',
  buscarTitulo: '🔎 Devolver una venta anterior',
  buscarSub: 'Busca por el número del recibo (Venta #…) o por la fecha: sirve para ventas de cualquier mes.',
  buscarNumero: 'Número de venta',
  buscarNumeroPh: 'Ej: 00123',
  buscarDia: 'Fecha',
  sinResultados: 'No hay ventas con ese número o fecha.',
  masResultados: (n) => `Se muestran las ${n} más recientes: escribe más cifras o elige la fecha.`,
  buscando: 'Buscando en las ventas anteriores…',
  noSeLeyeron: 'No se pudieron leer las ventas anteriores.',
  reintentar: 'Reintentar',
};

const tituloCard = { fontFamily: 'var(--font-head)', fontWeight: 800, fontSize: 16, marginBottom: 12 };
const vacio = { color: 'var(--text3)', fontSize: 13.5 };

function Cifra({ label, valor, color }) {
  return (
    <Card data-testid="cifra" style={{ padding: '14px 16px', flex: '1 1 160px' }}>
      <div style={{ fontSize: 12, color: 'var(--text3)', fontWeight: 600 }}>{label}</div>
      <div style={{ fontFamily: 'var(--font-head)', fontWeight: 800, fontSize: 22, marginTop: 4, color }}>{valor}</div>
    </Card>
  );
}

function Tab({ on, onClick, children }) {
  return (
    <button type="button" aria-pressed={on} onClick={onClick}
      style={{ ...btnSec, ...(on ? { background: GOLD, color: INK, border: '1px solid transparent', fontWeight: 800 } : {}) }}>
      {children}
    </button>
  );
}

function EntradaVenta({ v, onDevolver }) {
  const tachado = v.devuelta ? { textDecoration: 'line-through' } : {};
  return (
    <div data-testid="venta" style={{ padding: '10px 0', borderBottom: '1px solid var(--line)',
      opacity: v.devuelta ? 0.55 : 1 }}>
      <div style={{ display: 'flex', alignItems: 'center', gap: 10 }}>
        <div style={{ flex: 1, minWidth: 0, fontSize: 13.5, fontWeight: 600, ...tachado }}>
          {`#${nroVenta(v.id)} · ${diaMesCorto(v.ts)} ${horaMin(v.ts)} · ${v.origen}`}
        </div>
        {montoDanado(v.total)
          ? <div style={{ fontWeight: 800, color: ERR, fontSize: 12.5 }} title={TXT.danadaTitulo}>{TXT_DANADO}</div>
          : <div style={{ fontWeight: 800, ...tachado }}>{`$${fmt(v.total)}`}</div>}
        {v.devuelta && <Badge color={AMBER}>{TXT.devuelta}</Badge>}
        {!v.devuelta && !montoDanado(v.total) && (
          <button type="button" title={TXT.devolverTitulo} onClick={() => onDevolver(v)}
            style={{ ...btnSec, padding: '4px 9px', fontSize: 12 }}>{TXT.devolver}</button>
        )}
      </div>
      <div style={{ fontSize: 12.5, color: 'var(--text3)', marginTop: 3 }}>
        {(v.items || []).map((it) => `${it.qty}× ${it.name}`).join(' · ')}
      </div>
    </div>
  );
}

/**
 * Any sale, of any month, found by its number or its date, to be returned with the same rules:
 * first among the sales the page holds, then among the older ones the host holds, read for this
 * search (the day's, or every older sale sifted by the number) and let go when it changes.
 */
function BuscarVenta({ onDevolver }) {
  const [numero, setNumero] = useState('');
  const [dia, setDia] = useState('');
  const busqueda = useMemo(() => criterioBusqueda({ numero, dia }), [numero, dia]);
  const ventas = useVentas();
  const propias = useMemo(() => buscarVentas(ventas, { numero, dia }), [ventas, numero, dia]);
  // Enough of the page's own: nothing older is read.
  const pedidos = busqueda && propias.length < BUSQUEDA_MAX ? [{ ...busqueda, max: BUSQUEDA_MAX }] : [];
  const lejanas = useAnteriores(K.ventas, pedidos, { soltarOtros: true });
  const hallados = useMemo(() => (propias ? propias.concat(lejanas.anteriores).slice(0, BUSQUEDA_MAX) : null),
    [propias, lejanas.anteriores]);
  const buscando = busqueda !== null;
  return (
    <Card style={{ padding: 18, marginTop: 16 }}>
      <div style={tituloCard}>{TXT.buscarTitulo}</div>
      <p style={{ ...vacio, margin: '-6px 0 12px' }}>{TXT.buscarSub}</p>
      <div style={{ display: 'flex', gap: 10, flexWrap: 'wrap' }}>
        <label style={{ flex: '1 1 160px' }}>
          <span style={lab}>{TXT.buscarNumero}</span>
          <input type="text" inputMode="numeric" autoComplete="off" value={numero} placeholder={TXT.buscarNumeroPh}
            onChange={(e) => setNumero(e.target.value)} style={inp} />
        </label>
        <label style={{ flex: '1 1 160px' }}>
          <span style={lab}>{TXT.buscarDia}</span>
          <input type="date" value={dia} onChange={(e) => setDia(e.target.value)} style={inp} />
        </label>
      </div>
      {buscando && (
        <div data-testid="hallados" style={{ marginTop: 10 }}>
          {hallados.map((v) => <EntradaVenta key={v.id} v={v} onDevolver={onDevolver} />)}
          {lejanas.fallo ? (
            <div role="alert" style={{ ...vacio, marginTop: 8 }}>
              {TXT.noSeLeyeron}{' '}
              <button type="button" style={{ ...btnSec, padding: '4px 9px', fontSize: 12 }} onClick={lejanas.reintentar}>
                {TXT.reintentar}
              </button>
            </div>
          ) : !lejanas.listo ? <div role="status" style={{ ...vacio, marginTop: 8 }}>{TXT.buscando}</div>
            : hallados.length === 0 && <div style={vacio}>{TXT.sinResultados}</div>}
          {lejanas.listo && hallados.length >= BUSQUEDA_MAX && (
            <div style={{ ...vacio, fontSize: 12.5, marginTop: 8 }}>{TXT.masResultados(BUSQUEDA_MAX)}</div>
          )}
        </div>
      )}
    </Card>
  );
}

/**
 * The figures of today and of this month are the page's own records; the search of older sales
 * reads the host's.
 */
export function Balance({ imprimirBalance }) {
  const ventas = useVentas();
  const gastos = useGastos();
  const productos = useProductos();
  const [tab, setTab] = useState(TAB_HOY);
  const now = Date.now();
  const fig = figurasPeriodo({ ventas, gastos, productos }, tab, now);

  const onDevolver = (venta) => {
    if (!window.confirm(textoConfirmarDevolucion(venta))) return;
    devolverVenta(venta);
  };

  const imprimir = (
    <button type="button" style={btnSec} onClick={() => imprimirBalance(valoresBalance(fig, tab, Date.now()))}>
      <Icon name="printer" /> {TXT.imprimir(tab)}
    </button>
  );

  const pestanas = (
    <div style={{ display: 'flex', gap: 8, marginBottom: 16 }}>
      <Tab on={tab === TAB_HOY} onClick={() => setTab(TAB_HOY)}>{TXT.tabHoy}</Tab>
      <Tab on={tab === TAB_MES} onClick={() => setTab(TAB_MES)}>{TXT.tabMes}</Tab>
    </div>
  );

  return (
    <div>
      <H sub={TXT.sub} right={imprimir}>{TXT.titulo}</H>
      {pestanas}

      <div style={{ display: 'flex', gap: 12, flexWrap: 'wrap', marginBottom: 16 }}>
        <Cifra label={TXT.ventas} valor={`$${fmt(fig.total)}`} />
        <Cifra label={TXT.costo} valor={`-$${fmt(fig.costo)}`} />
        <Cifra label={TXT.gastos} valor={`-$${fmt(fig.gastos)}`} />
        {fig.devol > 0 && <Cifra label={TXT.devoluciones(fig.nDevol)} valor={`$${fmt(fig.devol)}`} color={AMBER} />}
        <Cifra label={TXT.ganancia} valor={`$${fmt(fig.ganancia)}`} color={fig.ganancia >= 0 ? OK : ERR} />
      </div>

      <div style={{ display: 'grid', gridTemplateColumns: 'repeat(auto-fit, minmax(280px, 1fr))', gap: 16, marginBottom: 16 }}>
        <Card style={{ padding: 18 }}>
          <div style={tituloCard}>{TXT.masVendidos}</div>
          {fig.count === 0 ? <div style={vacio}>{TXT.sinVentasPeriodo}</div> : (
            <>
              {fig.top.map((p, i) => (
                <div key={i} data-testid="top" style={{ display: 'flex', alignItems: 'center', gap: 10, padding: '6px 0' }}>
                  <span style={{ width: 18, fontWeight: 800, color: i === 0 ? 'var(--accent)' : 'var(--text3)' }}>{i + 1}</span>
                  <span style={{ fontSize: 18 }}>{p.emoji}</span>
                  <span style={{ flex: 1, minWidth: 0, overflow: 'hidden', textOverflow: 'ellipsis', whiteSpace: 'nowrap' }}>
                    {p.n}
                  </span>
                  <span style={{ color: 'var(--text3)', fontSize: 12.5 }}>{TXT.und(p.q)}</span>
                  <span style={{ fontWeight: 800 }}>{`$${fmt(p.v)}`}</span>
                </div>
              ))}
              <div style={{ ...vacio, fontSize: 12.5, marginTop: 8 }}>{TXT.notaVendidos}</div>
            </>
          )}
        </Card>

        <Card style={{ padding: 18 }}>
          <div style={tituloCard}>{TXT.porPago}</div>
          {fig.count === 0 ? <div style={vacio}>{TXT.sinVentasPeriodo}</div>
            : fig.porMetodo.map(({ key, monto }) => {
              const pay = Object.prototype.hasOwnProperty.call(PAY, key) ? PAY[key] : null;
              return (
                <div key={key} data-testid="metodo" style={{ display: 'flex', alignItems: 'center', gap: 8, padding: '6px 0' }}>
                  {pay && <span style={{ color: pay.color }}><Icon name={pay.icon} /></span>}
                  <span style={{ flex: 1 }}>{pay ? pay.name : key}</span>
                  <span style={{ fontWeight: 800 }}>{`$${fmt(monto)}`}</span>
                </div>
              );
            })}
          <div style={{ ...vacio, fontSize: 12.5, marginTop: 10, paddingTop: 8, borderTop: '1px solid var(--line)' }}>
            {TXT.pie(fig.count, fig.unidades)}
          </div>
        </Card>
      </div>

      <Card style={{ padding: 18 }}>
        <div style={tituloCard}>{TXT.lista}</div>
        <div style={{ maxHeight: 340, overflowY: 'auto' }}>
          {fig.lista.length === 0 ? <div style={vacio}>{TXT.sinVentas}</div>
            : fig.lista.map((v) => <EntradaVenta key={v.id} v={v} onDevolver={onDevolver} />)}
        </div>
      </Card>

      <BuscarVenta onDevolver={onDevolver} />
    </div>
  );
}
