import { Placeholder } from '../shell/Placeholder.jsx';

export function Home() {
  return <Placeholder titulo="Inicio" />;
}
