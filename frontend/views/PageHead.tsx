// The title and the line under it at the top of a main-window page.
export function PageHead({ title, sub }: { title: string; sub: string }) {
  return (
    <div className="page-head">
      <h1 className="page-title">{title}</h1>
      <p className="page-sub">{sub}</p>
    </div>
  );
}
