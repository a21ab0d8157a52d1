import { PAY, PAY_KEYS } from './money.js';

export function PayPick({ value, onChange }) {
  return (
    <div style={{ display: 'flex', flexWrap: 'wrap', gap: 6 }}>
      {PAY_KEYS.map((k) => (
        <button key={k} type="button" onClick={() => onChange(k)} aria-pressed={value === k}>{PAY[k].name}</button>
      ))}
    </div>
  );
}
