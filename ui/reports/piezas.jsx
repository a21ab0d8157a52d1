// Small pieces shared by the reports, goals and home screens.
import { Card, Badge } from '../kit/ui.jsx';

export const ROJO = '#E5484D';
export const cabeza = { fontFamily: 'var(--font-head)', fontWeight: 800 };

/** A grid whose cells are at least `min` px wide and wrap on narrow windows. */
export function Rejilla({ min, children, gap = 14, style }) {
  return (
    <div style={{ display: 'grid', gridTemplateColumns: `repeat(auto-fit, minmax(${min}px, 1fr))`, gap,
      marginBottom: 14, ...style }}>
      {children}
    </div>
  );
}

/** A card with a heading, an optional subtitle and something on the right of the heading. */
export function Tarjeta({ titulo, sub, right, children, style, ...rest }) {
  return (
    <Card style={{ padding: '18px 20px', minWidth: 0, ...style }} {...rest}>
      <div style={{ display: 'flex', justifyContent: 'space-between', alignItems: 'flex-start', gap: 10,
        flexWrap: 'wrap', marginBottom: 14 }}>
        <div style={{ minWidth: 0 }}>
          <div style={{ ...cabeza, fontSize: 16 }}>{titulo}</div>
          {sub && <div style={{ color: 'var(--text3)', fontSize: 13, marginTop: 3 }}>{sub}</div>}
        </div>
        {right}
      </div>
      {children}
    </Card>
  );
}

/** A figure tile: caption, large value, optional badge and a small line. */
export function Cifra({ icono, caption, valor, color, badge, sub, ...rest }) {
  return (
    <Card style={{ padding: '16px 18px', minWidth: 0 }} {...rest}>
      <div style={{ display: 'flex', alignItems: 'center', gap: 8, color: 'var(--text3)', fontSize: 13, fontWeight: 600 }}>
        {icono && <span style={{ display: 'inline-flex', alignItems: 'center', height: 18 }}>{icono}</span>}
        <span>{caption}</span>
      </div>
      <div style={{ display: 'flex', alignItems: 'center', gap: 8, flexWrap: 'wrap', marginTop: 8 }}>
        <span style={{ ...cabeza, fontSize: 26, color: color || 'var(--text)', letterSpacing: -0.3 }}>{valor}</span>
        {badge}
      </div>
      {sub != null && <div style={{ color: 'var(--text3)', fontSize: 12.5, marginTop: 4 }}>{sub}</div>}
    </Card>
  );
}

/** The change badge: "▲ +12%" green when going up, "▼ −3%" red when going down. */
export function BadgeCambio({ cambio }) {
  if (!cambio) return null;
  return (
    <Badge color={cambio.up ? 'var(--green)' : ROJO}>{`${cambio.up ? '▲' : '▼'} ${cambio.txt}`}</Badge>
  );
}

/** A coloured square with a text, for legends and lists. */
export function Muestra({ color, children, size = 10 }) {
  return (
    <span style={{ display: 'inline-flex', alignItems: 'center', gap: 6, minWidth: 0 }}>
      <span style={{ width: size, height: size, borderRadius: 3, background: color, flexShrink: 0 }} />
      {children}
    </span>
  );
}

/** A horizontal bar with a filled share from 0 to 1. */
export function Barra({ share, color, alto, opacity = 1, fondo = 'var(--surface3)' }) {
  const w = Number.isFinite(share) ? Math.max(0, Math.min(1, share)) * 100 : 0;
  return (
    <div style={{ height: alto, borderRadius: alto / 2, background: fondo, overflow: 'hidden' }}>
      <div style={{ width: `${w}%`, height: '100%', borderRadius: alto / 2, background: color, opacity,
        transition: 'width .3s' }} />
    </div>
  );
}
