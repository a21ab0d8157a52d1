// The printed receipts: one frame with the business header (76 mm wide, or the printable width
// of the receipt printer's roll), and the layouts.
import { RECIBO_TXT, encabezado, lineasBalance, lineasCierre, lineasPrueba, lineasVenta } from './recibos.js';

const MONO = "'Courier New', Courier, monospace";

/**
 * One receipt line: label at the left, value at the right and never wrapped. The value floats
 * after the label: beside its last line when there is room, else on a line of its own below, so
 * on a narrow roll a long label wraps between words instead of being squeezed letter by letter.
 */
export function RRow({ l, r, bold, big }) {
  return (
    <div style={{ display: 'flow-root', fontWeight: bold ? 700 : 400, fontSize: big ? 14 : 12 }}>
      <span>{l}</span>
      <span style={{ float: 'right', marginLeft: 8, whiteSpace: 'nowrap' }}>{r}</span>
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

/** The receipt's width in mm when the system's dialog prints it. */
export const ANCHO_RECIBO = 76;

// A word longer than the column (a long Instagram handle, a product name without spaces) breaks
// instead of running off the paper.
export function ReciboWrap({ negocio, titulo, children, pie, perfil, ancho = ANCHO_RECIBO }) {
  const h = encabezado(perfil, negocio);
  return (
    <div className="recibo" style={{ width: `${ancho}mm`, maxWidth: `${ancho}mm`, boxSizing: 'border-box', margin: '0 auto',
      padding: '2mm', background: '#fff', color: '#000', fontFamily: MONO, fontSize: 12, lineHeight: 1.45,
      overflowWrap: 'anywhere' }}>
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
    <ReciboWrap negocio={v.negocio} titulo={RECIBO_TXT.venta} pie={RECIBO_TXT.ventaPie} perfil={v.perfil} ancho={v.ancho}>
      <Lineas lineas={lineasVenta(v)} />
    </ReciboWrap>
  );
}

export function ReciboCierre(c) {
  return (
    <ReciboWrap negocio={c.negocio} titulo={RECIBO_TXT.cierre} perfil={c.perfil} ancho={c.ancho}>
      <Lineas lineas={lineasCierre(c)} />
    </ReciboWrap>
  );
}

export function ReciboBalance(b) {
  return (
    <ReciboWrap negocio={b.negocio} titulo={RECIBO_TXT.balance} perfil={b.perfil} ancho={b.ancho}>
      <Lineas lineas={lineasBalance(b)} />
    </ReciboWrap>
  );
}

export function ReciboPrueba(p) {
  return (
    <ReciboWrap negocio={p.negocio} titulo={RECIBO_TXT.prueba} pie={RECIBO_TXT.pruebaPie} perfil={p.perfil} ancho={p.ancho}>
      <Lineas lineas={lineasPrueba(p)} />
    </ReciboWrap>
  );
}
