// The head of a page or meeting view: its one heading "page-title", which takes focus by script,
// and the page's buttons beside it.
import type { ReactElement, ReactNode, Ref } from "react";
import { page_title } from "../focus_targets";

export interface PageHeadProps {
  title: ReactNode;
  // Further classes of the head and of the heading.
  className?: string;
  titleClass?: string;
  titleRef?: Ref<HTMLHeadingElement>;
  // Next to the heading (a rename button).
  children?: ReactNode;
  // In the head's action row, left out when there are none.
  actions?: ReactNode;
}

export function PageHead({ title, className, titleClass, titleRef, children, actions }: PageHeadProps): ReactElement {
  return (
    <div className={className === undefined ? "page-head" : `page-head ${className}`}>
      <h1 id={page_title} tabIndex={-1} className={titleClass} ref={titleRef}>
        {title}
      </h1>
      {children}
      {actions !== undefined && actions !== null && actions !== false && <div className="page-actions">{actions}</div>}
    </div>
  );
}
