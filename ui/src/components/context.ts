import { createContext } from 'preact';
import { useContext } from 'preact/hooks';
import type { Page } from '../page';

export const PageContext = createContext<Page | null>(null);

/** The page controller of the application component around this one. */
export function usePage(): Page {
  const page = useContext(PageContext);
  if (!page) throw new Error('no page controller around this component');
  return page;
}
