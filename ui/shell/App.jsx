// The shell: shared collections, navigation and the screens. (First cut: no PIN gate yet.)
import { useState } from 'react';
import { K } from '../store/keys.js';
import { usePersist } from '../store/store.js';
import { BCV, guardarBcv } from '../model/money.js';
import { Icon } from './Icon.jsx';
import { GOLD, INK } from './ui.jsx';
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

export function App() {
  const [screen, setScreen] = useState('home');
  const [productos, setProductos] = usePersist(K.productos);
  const [ventas, setVentas] = usePersist(K.ventas);
  const [gastos, setGastos] = usePersist(K.gastos);
  const [devoluciones, setDevoluciones] = usePersist(K.devoluciones);
  const [taxCfg, setTaxCfg] = usePersist(K.taxcfg);
  const [empaqueCfg, setEmpaqueCfg] = usePersist(K.empaque);
  const [perfil, setPerfil] = usePersist(K.perfil);
  const [bcv, setBcv] = useState(BCV);
  const go = (id) => setScreen(id);
  const irVender = () => go('vender');
  const updateBcv = (r) => { guardarBcv(r); setBcv(r); };
  const noop = () => {};

  const screens = {
    home: () => <Home go={go} irVender={irVender} productos={productos} ventas={ventas} gastos={gastos}
      unlocked bcv={bcv} raruzuNombre={perfil.nombre} />,
    vender: () => <Vender productos={productos} setProductos={setProductos} ventas={ventas} setVentas={setVentas}
      taxCfg={taxCfg} empaqueCfg={empaqueCfg} bcv={bcv} imprimirRecibo={noop} />,
    catalogo: () => <CatalogoWA productos={productos} perfil={perfil} bcv={bcv} />,
    inventario: () => <Inventario productos={productos} setProductos={setProductos} bcv={bcv} />,
    gastos: () => <Gastos gastos={gastos} setGastos={setGastos} />,
    balance: () => <Balance ventas={ventas} setVentas={setVentas} gastos={gastos} productos={productos}
      setProductos={setProductos} devoluciones={devoluciones} setDevoluciones={setDevoluciones} imprimirBalance={noop} />,
    reportes: () => <ReportesRaruzu ventas={ventas} gastos={gastos} devoluciones={devoluciones} productos={productos} bcv={bcv} />,
    admin: () => <Admin perfil={perfil} setPerfil={setPerfil} taxCfg={taxCfg} setTaxCfg={setTaxCfg} bcv={bcv}
      onBcv={updateBcv} ventas={ventas} gastos={gastos} productos={productos} setProductos={setProductos}
      devoluciones={devoluciones} empaqueCfg={empaqueCfg} setEmpaqueCfg={setEmpaqueCfg} pin={null}
      cambiarPin={noop} onLock={() => go('home')} imprimirCierre={noop} />,
  };

  return (
    <div style={{ display: 'flex', minHeight: '100vh' }}>
      <nav style={{ width: 236, padding: 16, borderRight: '1px solid var(--line)' }}>
        {NAV.map((n) => (
          <button key={n.id} type="button" onClick={() => go(n.id)}
            style={{ display: 'flex', gap: 10, width: '100%', padding: '9px 10px', marginBottom: 4, border: 'none',
              borderRadius: 10, cursor: 'pointer', textAlign: 'left',
              background: screen === n.id ? GOLD : 'transparent', color: screen === n.id ? INK : 'var(--text2)' }}>
            <Icon name={n.icon} size={17} />{n.label}
          </button>
        ))}
      </nav>
      <main style={{ flex: 1, padding: 24, maxWidth: 1180, margin: '0 auto' }}>{screens[screen]()}</main>
    </div>
  );
}
