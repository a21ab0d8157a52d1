// The exchange-rate editor: the owner types the official rate, bolívar amounts follow at once.
import { useEffect, useRef, useState } from 'react';
import { AvisoCampo, ERR, GOLD, INK, OK, inp, lab } from './ui.jsx';
import { leerCampo } from '../model/numero.js';
import { TASA_GUARDADA_MS, TASA_TXT, estadoTasa, guardarTasaTexto, textoTasa } from '../model/tasa.js';

const TONO = {
  ok: { background: OK, color: INK, cursor: 'pointer' },
  gold: { background: GOLD, color: INK, cursor: 'pointer' },
  dim: { background: 'var(--surface3)', color: 'var(--text4)', cursor: 'default' },
};

export function BcvEditor({ value, onChange }) {
  const [texto, setTexto] = useState(() => textoTasa(value));
  const [guardada, setGuardada] = useState(false);
  const timer = useRef(null);
  useEffect(() => () => clearTimeout(timer.current), []);

  const estado = estadoTasa(texto, value, guardada);
  const lectura = leerCampo(texto, 'tasa');

  const guardar = () => {
    const r = guardarTasaTexto(texto, value);
    setTexto(r.texto);
    if (r.rate === null) return;
    onChange(r.rate);
    setGuardada(true);
    clearTimeout(timer.current);
    timer.current = setTimeout(() => setGuardada(false), TASA_GUARDADA_MS);
  };

  return (
    <div>
      <div style={lab}>{TASA_TXT.titulo}</div>
      <div style={{ display: 'flex', alignItems: 'center', gap: 8 }}>
        <span style={{ color: 'var(--text3)', fontWeight: 700 }}>Bs</span>
        <input aria-label="Tasa BCV" inputMode="decimal" autoComplete="off" value={texto}
          aria-invalid={lectura.error ? true : undefined} aria-describedby="velk-tasa-aviso"
          onChange={(e) => { setTexto(e.target.value); setGuardada(false); }}
          onKeyDown={(e) => { if (e.key === 'Enter') guardar(); }}
          style={{ ...inp, textAlign: 'center', fontSize: 18, fontWeight: 700, ...(lectura.error ? { borderColor: ERR } : {}) }} />
        <span style={{ color: 'var(--text3)', fontWeight: 700, whiteSpace: 'nowrap' }}>/ $</span>
      </div>
      <AvisoCampo id="velk-tasa-aviso" error={lectura.error} eco={lectura.eco} style={{ textAlign: 'center' }} />
      <button type="button" disabled={estado.disabled} onClick={guardar}
        style={{ width: '100%', marginTop: 10, border: 'none', borderRadius: 12, padding: '11px 16px',
          fontWeight: 800, fontSize: 14, fontFamily: 'inherit', ...TONO[estado.tono] }}>
        {estado.texto}
      </button>
      <div style={{ color: 'var(--text3)', fontSize: 12, marginTop: 8 }}>{TASA_TXT.nota}</div>
    </div>
  );
}
