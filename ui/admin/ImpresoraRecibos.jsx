// "Impresora de recibos": the printer every receipt goes to at once, without a dialog, and the
// width of its roll. The choice is a setting record like the others: exported and imported with
// them. Without a choice, or where the host cannot print by itself (a browser, a Windows web view
// too old to print without its dialog), the dialog prints.
import { useCallback, useEffect, useId, useState } from 'react';
import { useImpresora } from '../store/colecciones.js';
import { hayHost } from '../host/cliente.js';
import { ERR, Sec, btnOpcion, btnSec, inp, lab } from '../kit/ui.jsx';
import { ROLLOS, configImpresora, listarImpresoras } from '../host/impresion.js';
import { cambiarImpresora } from './acciones.js';

export const IMPRESORA_TXT = {
  titulo: 'Impresora de recibos',
  nota: 'Elige la impresora de tickets y el ancho de su rollo: cada «Imprimir» (ventas, cierre y balance) sale en ella al momento, sin preguntar.',
  impresora: 'Impresora',
  ninguna: 'Ninguna: preguntar con el diálogo de impresión',
  predeterminada: ' (predeterminada)',
  noEncontrada: ' (no encontrada)',
  rollo: 'Ancho del rollo',
  prueba: 'Imprimir prueba',
  buscar: 'Buscar de nuevo',
  buscando: 'Buscando impresoras…',
  sinImpresoras: 'El sistema no tiene impresoras instaladas. Instala la impresora de tickets en la configuración de impresoras del sistema y pulsa «Buscar de nuevo».',
  soloDialogo: 'Aquí los recibos se imprimen con el diálogo de impresión: la impresión directa, sin diálogo, no está disponible en este modo (abierto en un navegador) ni en Windows con un Microsoft Edge WebView2 Runtime antiguo (actualízalo y vuelve a abrir VELK).',
  fallo: (motivo) => `No se pudo leer la lista de impresoras: ${motivo}`,
};

const nota = { fontSize: 13.5, color: 'var(--text2)', margin: '0 0 14px', lineHeight: 1.45 };
const estado = { fontSize: 12.5, color: 'var(--text3)', margin: '10px 0 0' };

export function ImpresoraRecibos({ imprimirPrueba }) {
  const cfg = configImpresora(useImpresora());
  // null while the system is asked; then { directa, impresoras } or { error }.
  const [lista, setLista] = useState(null);
  const id = useId();

  const buscar = useCallback(() => {
    if (!hayHost()) {
      setLista({ directa: false, impresoras: [] });
      return () => {};
    }
    let vigente = true;
    setLista(null);
    listarImpresoras().then(
      (r) => { if (vigente) setLista({ directa: !!(r && r.directa), impresoras: (r && r.impresoras) || [] }); },
      (e) => { if (vigente) setLista({ error: (e && e.message) || String(e) }); },
    );
    return () => { vigente = false; };
  }, []);
  useEffect(buscar, [buscar]);

  const buscando = lista === null;
  const soloDialogo = lista && lista.directa === false;
  const impresoras = (lista && lista.impresoras) || [];
  const conocida = cfg.nombre === '' || impresoras.some((p) => p.nombre === cfg.nombre);

  return (
    <Sec icon="🖨️" title={IMPRESORA_TXT.titulo}>
      <p style={nota}>{IMPRESORA_TXT.nota}</p>
      {soloDialogo ? (
        <p style={{ ...nota, color: 'var(--text3)' }}>{IMPRESORA_TXT.soloDialogo}</p>
      ) : (
        <>
          <label htmlFor={id} style={lab}>{IMPRESORA_TXT.impresora}</label>
          <select id={id} value={cfg.nombre} disabled={buscando} onChange={(e) => cambiarImpresora({ nombre: e.target.value })}
            style={{ ...inp, marginBottom: 14 }}>
            <option value="">{IMPRESORA_TXT.ninguna}</option>
            {impresoras.map((p) => (
              <option key={p.nombre} value={p.nombre}>{p.nombre}{p.predeterminada ? IMPRESORA_TXT.predeterminada : ''}</option>
            ))}
            {!conocida && <option value={cfg.nombre}>{cfg.nombre}{buscando ? '' : IMPRESORA_TXT.noEncontrada}</option>}
          </select>
          <span style={lab}>{IMPRESORA_TXT.rollo}</span>
          <div role="group" aria-label={IMPRESORA_TXT.rollo} style={{ display: 'flex', gap: 8, marginBottom: 14 }}>
            {Object.values(ROLLOS).map((r) => {
              const activo = cfg.rollo === r.ancho;
              return (
                <button key={r.ancho} type="button" aria-pressed={activo} onClick={() => cambiarImpresora({ rollo: r.ancho })}
                  style={btnOpcion(activo)}>
                  {r.ancho} mm
                </button>
              );
            })}
          </div>
        </>
      )}
      <div style={{ display: 'flex', gap: 8, flexWrap: 'wrap' }}>
        <button type="button" onClick={imprimirPrueba} disabled={buscando} style={btnSec}>{IMPRESORA_TXT.prueba}</button>
        {!soloDialogo && (
          <button type="button" onClick={buscar} disabled={buscando} style={btnSec}>{IMPRESORA_TXT.buscar}</button>
        )}
      </div>
      <div role="status" style={estado}>
        {buscando && IMPRESORA_TXT.buscando}
        {lista && lista.error && <span style={{ color: ERR }}>{IMPRESORA_TXT.fallo(lista.error)}</span>}
        {lista && lista.directa && impresoras.length === 0 && IMPRESORA_TXT.sinImpresoras}
      </div>
    </Sec>
  );
}
