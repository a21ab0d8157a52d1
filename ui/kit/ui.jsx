// Shared pieces of the look: card, heading, badge, dialog, switch, section, field styles, rows.
import { useEffect, useId, useRef } from 'react';

export const GOLD = 'linear-gradient(135deg,#C69749,#E0BE86)';
export const INK = '#0B1018';
export const OK = '#2ED8A3';
export const ERR = '#E5484D';
export const AMBER = '#F5A623';

export const inp = {
  width: '100%', padding: '10px 12px', borderRadius: 10, border: '1px solid var(--line)',
  background: 'var(--surface2)', color: 'var(--text)', fontSize: 14, outline: 'none',
  boxSizing: 'border-box', fontFamily: 'inherit',
};

export const lab = {
  display: 'block', fontSize: 11.5, fontWeight: 700, textTransform: 'uppercase',
  color: 'var(--text3)', letterSpacing: 0.4, marginBottom: 6,
};

/** Primary button style: the gold gradient with dark text. */
export const btnPri = {
  background: GOLD, color: INK, border: 'none', borderRadius: 12, padding: '11px 16px',
  fontWeight: 800, fontSize: 14, cursor: 'pointer', fontFamily: 'inherit',
};

/** Secondary button style. */
export const btnSec = {
  background: 'var(--surface2)', color: 'var(--text)', border: '1px solid var(--line2)',
  borderRadius: 12, padding: '10px 14px', fontWeight: 600, fontSize: 13.5, cursor: 'pointer',
  fontFamily: 'inherit',
};

/** A button of a set of options, one of which is chosen (aria-pressed): filled with the accent colour when it is the one. */
export const btnOpcion = (activo) => ({
  ...btnSec,
  ...(activo
    ? { background: 'var(--accent)', color: INK, border: '1px solid var(--accent)' }
    : { background: 'transparent', color: 'var(--text2)' }),
});

export function Card({ children, style, ...rest }) {
  return (
    <div {...rest} style={{ background: 'var(--card)', border: '1px solid var(--line)', borderRadius: 16,
      boxShadow: 'var(--sh2)', ...style }}>
      {children}
    </div>
  );
}

export function H({ children, sub, right }) {
  return (
    <div style={{ display: 'flex', alignItems: 'flex-start', justifyContent: 'space-between', gap: 12,
      flexWrap: 'wrap', marginBottom: 18 }}>
      <div>
        <h1 style={{ fontFamily: 'var(--font-head)', fontWeight: 800, fontSize: 26, margin: 0 }}>{children}</h1>
        {sub && <p style={{ color: 'var(--text3)', fontSize: 14, margin: '4px 0 0', maxWidth: 620 }}>{sub}</p>}
      </div>
      {right}
    </div>
  );
}

export function Badge({ children, color = 'var(--accent)', style }) {
  return (
    <span style={{ fontSize: 11, fontWeight: 700, borderRadius: 7, padding: '3px 8px', color,
      background: `color-mix(in srgb, ${color} 12%, transparent)`, whiteSpace: 'nowrap', ...style }}>
      {children}
    </span>
  );
}

// The dialogs open now, the last one on top: Escape closes only the top one.
const modalesAbiertos = [];

/**
 * A dialog over a dark veil. Escape, the "✕" and a click on the veil close it (onClose). It takes
 * the focus when it opens (unless a field inside took it first) and gives it back, on closing, to
 * what had it before, unless `devolverFoco` is false because the owner puts it somewhere else.
 */
export function Modal({ title, sub, onClose, children, footer, max = 520, devolverFoco = true }) {
  const panel = useRef(null);
  const cerrar = useRef(onClose);
  cerrar.current = onClose;
  const devolver = useRef(devolverFoco);
  devolver.current = devolverFoco;
  useEffect(() => {
    const yo = {};
    modalesAbiertos.push(yo);
    const previo = document.activeElement;
    if (panel.current && !panel.current.contains(document.activeElement)) panel.current.focus({ preventScroll: true });
    const onKey = (e) => {
      if (e.key !== 'Escape' || e.defaultPrevented || modalesAbiertos[modalesAbiertos.length - 1] !== yo) return;
      e.preventDefault();
      cerrar.current();
    };
    document.addEventListener('keydown', onKey);
    return () => {
      document.removeEventListener('keydown', onKey);
      modalesAbiertos.splice(modalesAbiertos.indexOf(yo), 1);
      if (devolver.current && previo && previo.isConnected && typeof previo.focus === 'function') {
        previo.focus({ preventScroll: true });
      }
    };
  }, []);
  return (
    <div role="presentation" onClick={onClose} style={{ position: 'fixed', inset: 0, background: 'rgba(0,0,0,.55)',
      zIndex: 100, display: 'flex', alignItems: 'center', justifyContent: 'center', padding: 16 }}>
      <div ref={panel} tabIndex={-1} role="dialog" aria-modal="true" aria-label={typeof title === 'string' ? title : undefined}
        onClick={(e) => e.stopPropagation()}
        style={{ background: 'var(--card)', borderRadius: 18, width: '100%', maxWidth: max, outline: 'none',
          maxHeight: 'calc(100vh - 32px)', display: 'flex', flexDirection: 'column', animation: 'pop .18s ease',
          border: '1px solid var(--line)', boxShadow: 'var(--sh2)' }}>
        <div style={{ display: 'flex', alignItems: 'flex-start', gap: 12, padding: '16px 18px 10px' }}>
          <div style={{ flex: 1, minWidth: 0 }}>
            <div style={{ fontFamily: 'var(--font-head)', fontWeight: 800, fontSize: 19 }}>{title}</div>
            {sub && <div style={{ color: 'var(--text3)', fontSize: 13, marginTop: 2 }}>{sub}</div>}
          </div>
          <button type="button" aria-label="Cerrar" onClick={onClose}
            style={{ background: 'var(--surface2)', border: '1px solid var(--line)', color: 'var(--text2)',
              borderRadius: 10, width: 32, height: 32, cursor: 'pointer', fontSize: 14 }}>✕</button>
        </div>
        <div style={{ padding: '6px 18px 16px', overflowY: 'auto' }}>{children}</div>
        {footer && (
          <div style={{ display: 'flex', gap: 8, alignItems: 'center', padding: '12px 18px',
            borderTop: '1px solid var(--line)' }}>{footer}</div>
        )}
      </div>
    </div>
  );
}

export function Toggle({ on, onChange }) {
  return (
    <button type="button" role="switch" aria-checked={!!on} aria-label="toggle" onClick={() => onChange(!on)}
      style={{ width: 42, height: 24, borderRadius: 12, border: 'none', padding: 0, cursor: 'pointer',
        background: on ? OK : 'var(--line)', position: 'relative', transition: 'background .2s', flexShrink: 0 }}>
      <span style={{ position: 'absolute', top: 3, left: on ? 21 : 3, width: 18, height: 18, borderRadius: 9,
        background: '#fff', transition: 'left .2s' }} />
    </button>
  );
}

export function Sec({ icon, title, children, style }) {
  return (
    <Card style={{ padding: '18px 20px', ...style }}>
      <div style={{ fontFamily: 'var(--font-head)', fontWeight: 800, fontSize: 16, marginBottom: 12 }}>
        {icon} {title}
      </div>
      {children}
    </Card>
  );
}

/**
 * What a number field understood, under the field: the refusal in red, or "= $2.50" when the typed
 * text needed reading (a decimal comma, a dropped decimal). Nothing for a plain number.
 */
export function AvisoCampo({ id, error, eco, style }) {
  if (error) {
    return <span id={id} role="alert" style={{ display: 'block', color: ERR, fontSize: 12, fontWeight: 600, marginTop: 4, ...style }}>{error}</span>;
  }
  if (eco) {
    return <span id={id} style={{ display: 'block', color: 'var(--text3)', fontSize: 12, marginTop: 4, ...style }}>{`= ${eco}`}</span>;
  }
  return null;
}

/**
 * The labelled amount field: a text field for a decimal number with its sign drawn inside at the
 * left. It hands the typed text to `set` as it is; its owner reads it and passes back what it
 * understood (`error` or `eco`), shown under the field. A text field and not a number field:
 * the web views' number fields drop a decimal comma, or read "2,5" as 25.
 */
export function CostField({ label, val, set, pre = '$', placeholder, style, inputStyle, error, eco, ...rest }) {
  const avisoId = useId();
  return (
    <label style={{ display: 'block', ...style }}>
      <span style={{ display: 'block', fontSize: 11.5, color: 'var(--text3)', fontWeight: 600, marginBottom: 6 }}>{label}</span>
      <span style={{ position: 'relative', display: 'block' }}>
        <span style={{ position: 'absolute', left: 11, top: '50%', transform: 'translateY(-50%)',
          color: 'var(--text4)', pointerEvents: 'none', fontSize: 14 }}>{pre}</span>
        <input type="text" inputMode="decimal" autoComplete="off" value={val ?? ''} placeholder={placeholder}
          aria-invalid={error ? true : undefined} aria-describedby={error || eco ? avisoId : undefined}
          onChange={(e) => set(e.target.value)} {...rest}
          style={{ ...inp, paddingLeft: 26, ...(error ? { borderColor: ERR } : {}), ...inputStyle }} />
      </span>
      <AvisoCampo id={avisoId} error={error} eco={eco} />
    </label>
  );
}

export function Row({ l, r, style }) {
  return (
    <div style={{ display: 'flex', justifyContent: 'space-between', gap: 10, padding: '2px 0', ...style }}>
      <span style={{ color: 'var(--text3)' }}>{l}</span>
      <span style={{ color: 'var(--text)', fontWeight: 600 }}>{r}</span>
    </div>
  );
}
