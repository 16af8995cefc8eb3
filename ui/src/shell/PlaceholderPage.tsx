/** A page that a later development phase builds: its title and a one-line hint. */
export function PlaceholderPage({ title }: { title: string }) {
  return (
    <div className="page">
      <header className="page-head">
        <h1 className="page-title">{title}</h1>
        <p className="page-hint">此页面将在后续开发阶段实现，详见界面设计说明。</p>
      </header>
    </div>
  );
}
