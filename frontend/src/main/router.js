// Which of the main window's page sections is showing. Exactly one carries
// the class "on"; the sidebar link with the same data-page is marked too.

export function createRouter({ root = document, onShow = () => {} } = {}) {
  let current = root.querySelector('.page.on')?.dataset.pageId ?? 'home';

  function section(id) {
    return root.getElementById(`page-${id}`);
  }

  function show(id) {
    const target = section(id);
    // Hidden pages (seller features off, another usage mode) cannot be shown.
    if (!target || target.hidden) return false;
    for (const page of root.querySelectorAll('.page.on')) page.classList.remove('on');
    target.classList.add('on');
    for (const link of root.querySelectorAll('[data-page]')) {
      link.classList.toggle('on', link.dataset.page === id);
      if (link.dataset.page === id) {
        link.setAttribute('aria-current', 'page');
        link.scrollIntoView?.({ block: 'nearest' });
      } else link.removeAttribute('aria-current');
    }
    current = id;
    root.getElementById('content')?.scrollTo?.(0, 0);
    onShow(id);
    return true;
  }

  root.addEventListener('click', (event) => {
    const link = event.target.closest?.('[data-page], [data-goto]');
    if (!link) return;
    event.preventDefault();
    show(link.dataset.page ?? link.dataset.goto);
  });

  return {
    show,
    section,
    get current() {
      return current;
    },
    currentSection() {
      return section(current);
    },
  };
}
