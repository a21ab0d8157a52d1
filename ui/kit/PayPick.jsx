// The payment-method picker: one button per method, in the table's order, wrapping as needed.
import { Icon } from './Icon.jsx';
import { PAY, PAY_KEYS } from '../model/money.js';

export function PayPick({ value, onChange }) {
  return (
    <div style={{ display: 'flex', flexWrap: 'wrap', gap: 6 }}>
      {PAY_KEYS.map((k) => {
        const m = PAY[k];
        const sel = value === k;
        return (
          <button key={k} type="button" onClick={() => onChange(k)} aria-pressed={sel}
            style={{ display: 'inline-flex', alignItems: 'center', gap: 6, padding: sel ? '6px 10px' : '7px 11px',
              borderRadius: 10, cursor: 'pointer', fontSize: 12.5, fontWeight: sel ? 700 : 600,
              fontFamily: 'inherit', color: sel ? m.color : 'var(--text2)',
              border: sel ? `2px solid ${m.color}` : '1px solid var(--line2)',
              background: sel ? `color-mix(in srgb, ${m.color} 14%, transparent)` : 'var(--surface2)' }}>
            <Icon name={m.icon} size={13} style={{ top: 0 }} />
            {m.name}
          </button>
        );
      })}
    </div>
  );
}
