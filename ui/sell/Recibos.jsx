// The printed receipts: one 76 mm frame with the business header, and the three layouts.
import { RECIBO_TXT, encabezado, lineasBalance, lineasCierre, lineasVenta } from './recibos.js';

const MONO = "'Courier New', Courier, monospace";

/** One receipt line: label at the left, value at the right and never wrapped. */
export function RRow({ l, r, bold, big }) {
  return (
    <div style={{ display: 'flex', justifyContent: 'space-between', gap: 8, fontWeight: bold ? 700 : 400,
      fontSize: big ? 14 : 12 }}>
      <span>{l}</span>
      <span style={{ whiteSpace: 'nowrap' }}>{r}</span>
    </div>
  );
}

const regla = (tipo) => ({ borderTop: `1px ${tipo} #000`, margin: '4px 0' });

function Lineas({ lineas }) {
  return lineas.map((x, i) => {
    if (x.rule) return <div key={i} style={regla(x.rule)} />;
    if ('text' in x) {
      return (
        <div key={i} style={{ fontSize: x.size || 12, fontWeight: x.bold ? 700 : 400 }}>
          {x.text}{x.strong != null && <b>{x.strong}</b>}
        </div>
      );
    }
    return <RRow key={i} l={x.l} r={x.r} bold={x.bold} big={x.big} />;
  });
}

export function ReciboWrap({ negocio, titulo, children, pie, perfil }) {
  const h = encabezado(perfil, negocio);
  return (
    <div className="recibo" style={{ width: '76mm', maxWidth: '76mm', boxSizing: 'border-box', margin: '0 auto',
      padding: '2mm', background: '#fff', color: '#000', fontFamily: MONO, fontSize: 12, lineHeight: 1.45 }}>
      <div style={{ textAlign: 'center' }}>
        {h.logo && (
          <img src={h.logo} alt="" style={{ display: 'block', margin: '0 auto 2px', maxWidth: '40mm', maxHeight: '18mm',
            width: 'auto', height: 'auto', objectFit: 'contain' }} />
        )}
        <div style={{ fontWeight: 700, fontSize: 16, letterSpacing: 1 }}>{h.nombre}</div>
        {h.lineas.map((t, i) => <div key={i} style={{ fontSize: 10 }}>{t}</div>)}
        <div style={{ fontSize: 11 }}>{titulo}</div>
      </div>
      {children}
      <div style={regla('dashed')} />
      <div style={{ textAlign: 'center', fontSize: 10.5 }}>{pie || RECIBO_TXT.pie}</div>
    </div>
  );
}

export function ReciboVenta(v) {
  return (
    <ReciboWrap negocio={v.negocio} titulo={RECIBO_TXT.venta} pie={RECIBO_TXT.ventaPie} perfil={v.perfil}>
      <Lineas lineas={lineasVenta(v)} />
    </ReciboWrap>
  );
}

export function ReciboCierre(c) {
  return (
    <ReciboWrap negocio={c.negocio} titulo={RECIBO_TXT.cierre} perfil={c.perfil}>
      <Lineas lineas={lineasCierre(c)} />
    </ReciboWrap>
  );
}

export function ReciboBalance(b) {
  return (
    <ReciboWrap negocio={b.negocio} titulo={RECIBO_TXT.balance} perfil={b.perfil}>
      <Lineas lineas={lineasBalance(b)} />
    </ReciboWrap>
  );
}
