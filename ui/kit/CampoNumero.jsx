// Number fields that read what is typed the one way every field does (numero.js) and say what
// they understood, or why they refuse it, under the field.
import { useEffect, useRef, useState } from 'react';
import { AvisoCampo, CostField, ERR, inp } from './ui.jsx';
import { leerCampo } from '../model/numero.js';

/** The labelled amount field (CostField) for a text its owner holds: `texto`, `onTexto`. */
export function CampoNumero({ tipo = 'dinero', texto, onTexto, ...rest }) {
  const l = leerCampo(texto, tipo);
  return <CostField val={texto} set={onTexto} error={l.error} eco={l.eco} {...rest} />;
}

/**
 * A small bare number field (no label, no sign) for rows where space is short; what it
 * understood is shown by an AvisoCampo its owner places, given the same `lectura`.
 */
export function NumeroCorto({ texto, onTexto, lectura, avisoId, style, ...rest }) {
  return (
    <input type="text" inputMode="decimal" autoComplete="off" value={texto ?? ''}
      aria-invalid={lectura && lectura.error ? true : undefined}
      aria-describedby={lectura && (lectura.error || lectura.eco) ? avisoId : undefined}
      onChange={(e) => onTexto(e.target.value)} {...rest}
      style={{ ...inp, ...style, ...(lectura && lectura.error ? { borderColor: ERR } : {}) }} />
  );
}

export { AvisoCampo };

const textoDe = (v) => (v === undefined || v === null ? '' : String(v));

/**
 * The text of a field whose value is stored at every keystroke (settings): the field keeps what
 * is typed, "8," included, while `guardar(valor, texto)` runs only for a text that reads as a
 * number; a refused text stays on screen with its message and stores nothing. A stored value
 * changed from elsewhere replaces the text.
 */
export function useTextoNumero(valor, guardar, tipo = 'dinero') {
  const [texto, setTexto] = useState(() => textoDe(valor));
  const visto = useRef(valor);
  useEffect(() => {
    if (Object.is(visto.current, valor)) return;
    visto.current = valor;
    if (leerCampo(texto, tipo).valor !== leerCampo(valor ?? '', tipo).valor) setTexto(textoDe(valor));
  }, [valor]); // eslint-disable-line react-hooks/exhaustive-deps
  const onTexto = (t) => {
    setTexto(t);
    const l = leerCampo(t, tipo);
    if (l.error === null) guardar(l.valor, t);
  };
  return [texto, onTexto];
}
