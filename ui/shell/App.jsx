// The shell: navigation, the owner gate, the theme and printing. Each screen reads what it shows
// from the store itself; the shell hands it only what the shell owns.
import { useCallback, useEffect, useLayoutEffect, useRef, useState } from 'react';
import { K } from '../store/keys.js';
import { store } from '../store/store.js';
import { usePersist } from '../store/colecciones.js';
import { guardarDefectos, usePerfil } from '../store/colecciones.js';
import { useBcv } from '../store/tasa.js';
import { fmt } from '../model/money.js';
import { Icon, LogoP } from '../kit/Icon.jsx';
import { GOLD, INK } from '../kit/ui.jsx';
import { PinCard } from '../kit/PinCard.jsx';
import { ErrorPantalla } from './ErrorPantalla.jsx';
import { useImpresion } from './Impresion.jsx';
import { CLAVE_INTENTOS, pinLocal } from '../model/pin.js';
import { hayHost, SIN_DERECHO_EVENT } from '../host/cliente.js';
import { fijarSesionDueno, pinDelHost } from '../host/pinHost.js';
import { abrirSesionDueno, cerrarSesionDueno } from './arranque.js';
import { DatosDanados } from './Pantallas.jsx';
import { Home } from '../reports/Home.jsx';
import { Vender } from '../sell/Vender.jsx';
import { CatalogoWA } from '../inventory/CatalogoWA.jsx';
import { Inventario } from '../inventory/Inventario.jsx';
import { Gastos } from '../expenses/Gastos.jsx';
import { Balance } from '../expenses/Balance.jsx';
import { ReportesRaruzu } from '../reports/ReportesRaruzu.jsx';
import { Admin } from '../admin/Admin.jsx';

export const NAV = [
  { id: 'home', label: 'Inicio', icon: 'home', lock: false },
  { id: 'vender', label: 'Vender', icon: 'cart', lock: false },
  { id: 'catalogo', label: 'Catálogo WhatsApp', icon: 'megaphone', lock: false },
  { id: 'inventario', label: 'Inventario', icon: 'shirt', lock: true },
  { id: 'gastos', label: 'Gastos', icon: 'wallet', lock: true },
  { id: 'balance', label: 'Balance', icon: 'chart', lock: true },
  { id: 'reportes', label: 'Reportes', icon: 'trending', lock: true },
  { id: 'admin', label: 'Administrador', icon: 'shield', lock: true },
];

/** Below this inner width the top-bar layout is used. */
export const ANCHO_MOVIL = 860;
export const ANCHO_SIDEBAR = 236;
const ALTO_BARRA = 60;

const TXT = {
  marca: 'VELK',
  marcaDefecto: 'ROPA & CALZADO',
  modoClaro: 'Modo claro',
  modoOscuro: 'Modo oscuro',
  tasa: 'Tasa BCV',
  seEdita: 'se edita en Administrador',
  menu: 'Menú',
  nav: 'Navegación',
};

const esMovil = () => (typeof window !== 'undefined' ? window.innerWidth < ANCHO_MOVIL : false);

/** A text of the store read and written directly (not JSON, no backup request). */
const textoGuardado = (clave) => ({
  leer: () => store.getText(clave),
  guardar: (texto) => (texto === null ? store.del(clave) : store.setText(clave, texto)),
});

/**
 * Who keeps the owner PIN: the host, which alone sees the stored PIN and counts wrong entries;
 * without a host (a plain browser) the page keeps both in its own store.
 */
const motorPin = () => (hayHost()
  ? pinDelHost()
  : pinLocal({ guardado: textoGuardado(K.pin), intentos: textoGuardado(CLAVE_INTENTOS) }));

function Marca({ nombre }) {
  return (
    <div style={{ display: 'flex', alignItems: 'center', gap: 11, minWidth: 0 }}>
      <div style={{ width: 38, height: 38, borderRadius: 11, background: GOLD, color: INK, flexShrink: 0,
        display: 'flex', alignItems: 'center', justifyContent: 'center', boxShadow: 'var(--sh1)' }}>
        <LogoP size={21} />
      </div>
      <div style={{ minWidth: 0 }}>
        <div style={{ fontFamily: 'var(--font-head)', fontWeight: 900, fontSize: 19, letterSpacing: 1.5, lineHeight: 1.1 }}>
          {TXT.marca}
        </div>
        <div style={{ fontSize: 10.5, fontWeight: 700, letterSpacing: 1, color: 'var(--text3)', maxWidth: 150,
          overflow: 'hidden', textOverflow: 'ellipsis', whiteSpace: 'nowrap' }}>
          {(nombre || '').trim() ? nombre.toUpperCase() : TXT.marcaDefecto}
        </div>
      </div>
    </div>
  );
}

function Navegacion({ screen, unlocked, go }) {
  return (
    <nav aria-label={TXT.nav} style={{ display: 'flex', flexDirection: 'column', gap: 3 }}>
      {NAV.map((n) => {
        const activo = screen === n.id;
        return (
          <button key={n.id} type="button" onClick={() => go(n.id)} aria-current={activo ? 'page' : undefined}
            style={{ display: 'flex', alignItems: 'center', gap: 10, width: '100%', padding: '8px 10px', border: 'none',
              borderRadius: 11, cursor: 'pointer', textAlign: 'left', fontSize: 14, fontFamily: 'inherit',
              fontWeight: activo ? 800 : 600, background: activo ? GOLD : 'transparent',
              color: activo ? INK : 'var(--text2)', transition: 'background .15s' }}>
            <span style={{ width: 30, height: 30, borderRadius: 9, display: 'flex', alignItems: 'center',
              justifyContent: 'center', flexShrink: 0,
              background: activo ? 'rgba(11,16,24,.12)' : 'var(--surface2)' }}>
              <Icon name={n.icon} size={17} style={{ top: 0 }} />
            </span>
            <span style={{ flex: 1 }}>{n.label}</span>
            {n.lock && !unlocked && <Icon name="lock" size={13} style={{ top: 0, opacity: 0.6 }} />}
          </button>
        );
      })}
    </nav>
  );
}

function BotonTema({ theme, onToggle, conTexto }) {
  const oscuro = theme !== 'light';
  const texto = oscuro ? TXT.modoClaro : TXT.modoOscuro;
  return (
    <button type="button" onClick={onToggle} aria-label={texto} title={texto}
      style={{ display: 'flex', alignItems: 'center', justifyContent: 'center', gap: 8,
        width: conTexto ? '100%' : 38, height: 38, padding: conTexto ? '0 12px' : 0, borderRadius: 11,
        border: '1px solid var(--line2)', background: 'var(--surface2)', color: 'var(--text2)', cursor: 'pointer',
        fontSize: 13.5, fontWeight: 600, fontFamily: 'inherit' }}>
      <Icon name={oscuro ? 'sun' : 'moon'} size={16} style={{ top: 0 }} />
      {conTexto && <span>{texto}</span>}
    </button>
  );
}

export function App() {
  const [screen, setScreen] = useState('home');
  const [theme, setTheme] = usePersist(K.theme);
  const perfil = usePerfil();
  const bcv = useBcv();
  const [unlocked, setUnlocked] = useState(false);
  // The owner's session ended in the host under an open owner screen: the PIN card comes in front
  // of it, and the screen, with what was typed on it, stays behind.
  const [caducada, setCaducada] = useState(false);
  // Owner's books that cannot be read, found as the owner's session loaded them.
  const [danadas, setDanadas] = useState(null);
  const [pin] = useState(motorPin);
  const [isMobile, setIsMobile] = useState(esMovil);
  const [menuOpen, setMenuOpen] = useState(false);
  // Until the first move, "Inicio" is the start's own screen.
  const [navegado, setNavegado] = useState(false);
  const { imprimirRecibo, imprimirCierre, imprimirBalance, imprimirPrueba, vista: impresion } = useImpresion();

  const go = useCallback((id) => { setScreen(id); setMenuOpen(false); setCaducada(false); setNavegado(true); }, []);
  const irVender = useCallback(() => go('vender'), [go]);

  const bloquear = useCallback(() => {
    setUnlocked(false);
    setCaducada(false);
    go('home');
    cerrarSesionDueno(pin);
  }, [go, pin]);
  // The PIN card calls this once the PIN was right; the screens open only once the host says the
  // owner's session is open (whoever else calls it gets nothing). False keeps the card up.
  const desbloquear = useCallback(async () => {
    const r = await abrirSesionDueno();
    if (!r) return false;
    if (r.estado === 'danado') setDanadas(r.claves);
    setCaducada(false);
    setUnlocked(true);
    return true;
  }, []);

  const abierta = useRef(false);
  useLayoutEffect(() => { abierta.current = unlocked; }, [unlocked]);
  useEffect(() => {
    const sinDerecho = () => {
      fijarSesionDueno(false);
      if (abierta.current) setCaducada(true);
      setUnlocked(false);
    };
    window.addEventListener(SIN_DERECHO_EVENT, sinDerecho);
    return () => window.removeEventListener(SIN_DERECHO_EVENT, sinDerecho);
  }, []);

  // Every start stores the defaults of what is still absent, so the first snapshot holds them all.
  useEffect(() => { guardarDefectos(); }, []);

  // Before the first paint, so a light store never shows one dark frame of the shell first.
  useLayoutEffect(() => {
    document.documentElement.setAttribute('data-theme', theme === 'light' ? 'light' : 'dark');
  }, [theme]);

  useEffect(() => {
    const onResize = () => setIsMobile(esMovil());
    window.addEventListener('resize', onResize);
    return () => window.removeEventListener('resize', onResize);
  }, []);

  const toggleTheme = () => setTheme((t) => (t === 'light' ? 'dark' : 'light'));

  // The screen keeps its place in the tree whether the card is in front of it or not, so a card
  // shown over it (the session ended) leaves what was typed on it as it was.
  const gate = (titulo, el) => (
    <>
      {!unlocked && (
        <div style={{ maxWidth: 360, margin: '40px auto 0' }}>
          <PinCard motor={pin} titulo={titulo} onUnlock={desbloquear} crear />
        </div>
      )}
      {(unlocked || caducada) && <div hidden={!unlocked}>{el}</div>}
    </>
  );

  const pantalla = () => {
    switch (screen) {
      case 'vender':
        return <Vender imprimirRecibo={imprimirRecibo} />;
      case 'catalogo':
        return <CatalogoWA />;
      case 'inventario':
        return gate('Inventario', <Inventario />);
      case 'gastos':
        return gate('Gastos', <Gastos />);
      case 'balance':
        return gate('Balance', <Balance imprimirBalance={imprimirBalance} />);
      case 'reportes':
        return gate('Reportes', <ReportesRaruzu />);
      case 'admin':
        return gate('Administrador', <Admin motorPin={pin} onLock={bloquear} imprimirCierre={imprimirCierre}
          imprimirPrueba={imprimirPrueba} />);
      default:
        return <Home go={go} irVender={irVender} unlocked={unlocked} entrada={navegado} />;
    }
  };

  const tasa = fmt(bcv);

  // One tree for both layouts, the screen always in the same place: crossing 860 px while a form
  // is half filled does not throw the screen's own state away.
  return (
    <div data-layout={isMobile ? 'movil' : 'ancho'}>
      {isMobile ? (
        <header style={{ position: 'fixed', top: 0, left: 0, right: 0, height: ALTO_BARRA, zIndex: 50,
          display: 'flex', alignItems: 'center', justifyContent: 'space-between', gap: 10, padding: '0 14px',
          background: 'var(--card)', borderBottom: '1px solid var(--line)', boxShadow: 'var(--sh1)' }}>
          <Marca nombre={perfil && perfil.nombre} />
          <div style={{ display: 'flex', gap: 8 }}>
            <BotonTema theme={theme} onToggle={toggleTheme} />
            <button type="button" aria-label={TXT.menu} aria-expanded={menuOpen} onClick={() => setMenuOpen((o) => !o)}
              style={{ width: 38, height: 38, borderRadius: 11, border: '1px solid var(--line2)',
                background: menuOpen ? GOLD : 'var(--surface2)', color: menuOpen ? INK : 'var(--text)',
                fontSize: 18, cursor: 'pointer', fontFamily: 'inherit' }}>
              {menuOpen ? '✕' : '☰'}
            </button>
          </div>
        </header>
      ) : (
        <aside style={{ position: 'fixed', top: 0, left: 0, bottom: 0, width: ANCHO_SIDEBAR, zIndex: 40,
          display: 'flex', flexDirection: 'column', gap: 18, padding: '20px 14px 16px',
          background: 'var(--card)', borderRight: '1px solid var(--line)', overflowY: 'auto' }}>
          <div style={{ padding: '0 4px' }}><Marca nombre={perfil && perfil.nombre} /></div>
          <Navegacion screen={screen} unlocked={unlocked} go={go} />
          <div style={{ marginTop: 'auto', display: 'flex', flexDirection: 'column', gap: 12 }}>
            <BotonTema theme={theme} onToggle={toggleTheme} conTexto />
            <div style={{ textAlign: 'center', fontSize: 12.5, color: 'var(--text3)', lineHeight: 1.5 }}>
              <div>{TXT.tasa}</div>
              <div style={{ fontWeight: 800, color: 'var(--text)', fontSize: 14 }}>Bs {tasa} / $</div>
              <div style={{ fontSize: 11, color: 'var(--text4)' }}>{TXT.seEdita}</div>
            </div>
          </div>
        </aside>
      )}
      {isMobile && menuOpen && (
        <div style={{ position: 'fixed', top: ALTO_BARRA, left: 0, right: 0, bottom: 0, zIndex: 49, overflowY: 'auto',
          background: 'var(--bg)', padding: '14px 16px 24px', animation: 'fadeUp .2s ease' }}>
          <Navegacion screen={screen} unlocked={unlocked} go={go} />
          <div style={{ textAlign: 'center', fontSize: 12.5, color: 'var(--text3)', marginTop: 18 }}>
            {TXT.tasa}: <b style={{ color: 'var(--text)' }}>Bs {tasa} / $</b> · {TXT.seEdita}
          </div>
        </div>
      )}
      <div style={isMobile ? { padding: `${ALTO_BARRA + 16}px 14px 32px` } : { marginLeft: ANCHO_SIDEBAR, padding: '28px 28px 40px' }}>
        <main style={{ maxWidth: isMobile ? 720 : 1180, margin: '0 auto' }}>
          <ErrorPantalla key={screen} alVolver={() => go('home')}>{pantalla()}</ErrorPantalla>
        </main>
      </div>
      {impresion}
      {danadas && <DatosDanados claves={danadas} conDueno />}
    </div>
  );
}
