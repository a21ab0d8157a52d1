// The list of automatic copies on this computer, with "Respaldar ahora" and a restore per copy.
import { useEffect, useState } from 'react';
import { btnSec, OK, ERR } from '../kit/ui.jsx';
import { hayHost } from '../host/cliente.js';
import { doBackup, listarCopias, restaurarCopia, etiquetaCopia, copiasVisibles } from './copias.js';

const TXT = {
  nota: 'Copias automáticas en este equipo (se guardan solas al usar la app).',
  respaldar: 'Respaldar ahora',
  guardando: 'Guardando…',
  guardada: 'Copia guardada ✓',
  noSePudo: 'No se pudo',
  restaurar: 'Restaurar',
  pregunta: '¿Restaurar esta copia automática? Se reemplazan los datos actuales y la app se recarga.',
  restaurando: 'Restaurando…',
};

const colorEstado = (e) => (e === TXT.guardada ? OK : e === TXT.guardando || e === TXT.restaurando ? 'var(--text3)' : ERR);

export function CopiasAuto() {
  const [lista, setLista] = useState([]);
  const [estado, setEstado] = useState('');
  const [ocupado, setOcupado] = useState(false);

  async function refrescar() {
    const l = await listarCopias();
    if (l) setLista(l); // a failed listing leaves the list as it was
  }

  useEffect(() => { if (hayHost()) refrescar(); }, []);

  if (!hayHost()) return null;

  async function respaldar() {
    setOcupado(true);
    setEstado(TXT.guardando);
    const ok = await doBackup();
    setEstado(ok ? TXT.guardada : TXT.noSePudo);
    setOcupado(false);
    await refrescar();
  }

  async function restaurar(name) {
    if (!window.confirm(TXT.pregunta)) return;
    setEstado(TXT.restaurando);
    const error = await restaurarCopia(name);
    if (error) setEstado(error);
  }

  const visibles = copiasVisibles(lista);
  return (
    <div style={{ marginTop: 16, paddingTop: 14, borderTop: '1px solid var(--line)' }}>
      <div style={{ fontSize: 12.5, color: 'var(--text3)', marginBottom: 10 }}>{TXT.nota}</div>
      <div style={{ display: 'flex', alignItems: 'center', gap: 12, flexWrap: 'wrap' }}>
        <button type="button" onClick={respaldar} disabled={ocupado} style={btnSec}>{TXT.respaldar}</button>
        <span role="status" style={{ fontSize: 13, fontWeight: 600, color: colorEstado(estado) }}>{estado}</span>
      </div>
      {visibles.length > 0 && (
        <ul aria-label="Copias automáticas" style={{ listStyle: 'none', margin: '12px 0 0', padding: 0 }}>
          {visibles.map((name) => (
            <li key={name} style={{ display: 'flex', alignItems: 'center', justifyContent: 'space-between', gap: 10,
              padding: '7px 0', borderBottom: '1px solid var(--line)', fontSize: 13.5 }}>
              <span style={{ color: 'var(--text2)', fontVariantNumeric: 'tabular-nums' }}>{etiquetaCopia(name)}</span>
              <button type="button" onClick={() => restaurar(name)}
                style={{ ...btnSec, padding: '5px 10px', fontSize: 12.5 }}>{TXT.restaurar}</button>
            </li>
          ))}
        </ul>
      )}
    </div>
  );
}
