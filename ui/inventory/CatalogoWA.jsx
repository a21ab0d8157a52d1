import { Placeholder } from '../shell/Placeholder.jsx';

export function CatalogoWA() {
  return <Placeholder titulo="Catálogo WhatsApp" />;
}
