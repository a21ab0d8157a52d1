// The business profile: texts stored exactly as typed, and the logo that heads every receipt.
import { useRef } from 'react';
import { Sec, inp, lab, btnSec, ERR } from '../kit/ui.jsx';
import { logoDeArchivo } from './logo.js';
import { tomarArchivo } from '../model/archivos.js';
import { imagenInline } from '../model/imagen.js';
import { usePerfil } from '../store/colecciones.js';
import { cambiarPerfil } from './acciones.js';

const CAMPOS = [
  { campo: 'nombre', label: 'Nombre de la tienda', placeholder: 'Ej: Boutique Valentina', ancho: 2 },
  { campo: 'rif', label: 'RIF (opcional)', placeholder: 'J-12345678-9', ancho: 1 },
  { campo: 'tel', label: 'Teléfono', placeholder: '0412-0000000', ancho: 1 },
  { campo: 'dir', label: 'Dirección', placeholder: 'C.C. Ejemplo, local 12, Valencia', ancho: 2 },
  { campo: 'ig', label: 'Instagram (opcional)', placeholder: '@tu_raruzu', ancho: 2 },
];

const texto = (x) => (x === undefined || x === null ? '' : String(x));

// Only an inline picture is drawn: a logo brought in by an imported file that points anywhere
// else is not fetched.

export function PerfilTienda() {
  const perfil = usePerfil();
  const pf = perfil && typeof perfil === 'object' ? perfil : {};
  const picker = useRef(null);
  const logo = texto(pf.logo);

  const elegirLogo = async (e) => {
    const file = tomarArchivo(e);
    if (!file) return;
    const nuevo = await logoDeArchivo(file);
    if (nuevo !== null) cambiarPerfil('logo', nuevo);
  };

  return (
    <Sec icon="🏪" title="Perfil de la tienda">
      <p style={{ fontSize: 13.5, color: 'var(--text2)', margin: '0 0 14px' }}>
        Estos datos personalizan tu sistema y salen en el encabezado de los recibos impresos.
      </p>
      <div style={{ display: 'grid', gridTemplateColumns: 'repeat(2, minmax(0, 1fr))', gap: 12 }}>
        {CAMPOS.map((c) => (
          <label key={c.campo} style={{ gridColumn: c.ancho === 2 ? '1 / -1' : undefined }}>
            <span style={lab}>{c.label}</span>
            <input type="text" value={texto(pf[c.campo])} placeholder={c.placeholder}
              onChange={(e) => cambiarPerfil(c.campo, e.target.value)} style={inp} />
          </label>
        ))}
      </div>
      <div style={{ marginTop: 14 }}>
        <span style={lab}>Logo (sale en el recibo)</span>
        <div style={{ display: 'flex', alignItems: 'center', gap: 12, flexWrap: 'wrap' }}>
          {logo !== '' && imagenInline(logo) ? (
            <img src={logo} alt="Logo" width={54} height={54}
              style={{ objectFit: 'contain', background: '#fff', border: '1px solid var(--line)', borderRadius: 8 }} />
          ) : (
            <div style={{ width: 54, height: 54, boxSizing: 'border-box', border: '1px dashed var(--line2)', borderRadius: 8,
              display: 'flex', alignItems: 'center', justifyContent: 'center', fontSize: 10.5, color: 'var(--text4)' }}>
              {logo === '' ? 'sin logo' : null}
            </div>
          )}
          <button type="button" style={btnSec} onClick={() => picker.current && picker.current.click()}>
            {logo === '' ? 'Subir logo' : 'Cambiar logo'}
          </button>
          {logo !== '' && (
            <button type="button" onClick={() => cambiarPerfil('logo', '')}
              style={{ background: 'none', border: 'none', color: ERR, fontWeight: 700, cursor: 'pointer', fontSize: 13.5 }}>
              Quitar
            </button>
          )}
          <input ref={picker} type="file" accept="image/*" onChange={elegirLogo} style={{ display: 'none' }}
            data-testid="logo-archivo" />
        </div>
      </div>
      <p style={{ fontSize: 12, color: 'var(--text4)', margin: '12px 0 0' }}>
        Se guarda solo mientras escribes. El nombre también aparece en el menú lateral y en Inicio.
      </p>
    </Sec>
  );
}
