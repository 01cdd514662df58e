// The layout check the screens share with the real window's flows: run in the page (it uses
// nothing from outside its own body), it answers what sticks out past the right edge.

// What sticks out: the page wider than the window, or an element wider than its panel.
export function overflows() {
  const found = [];
  const width = document.documentElement.clientWidth;
  if (document.documentElement.scrollWidth > width) found.push(`the page is ${document.documentElement.scrollWidth} px wide`);
  for (const panel of document.querySelectorAll('.panel, header')) {
    const box = panel.getBoundingClientRect();
    for (const element of panel.querySelectorAll('*')) {
      const inner = element.getBoundingClientRect();
      if (inner.width > 0 && inner.right > box.right + 1) {
        found.push(`${element.tagName.toLowerCase()}.${element.className} "${(element.textContent ?? '').slice(0, 40)}"`);
        break;
      }
    }
  }
  // a header that stays on top must leave the page room
  const header = document.querySelector('header');
  if (header && getComputedStyle(header).position === 'sticky' && header.getBoundingClientRect().height > window.innerHeight / 3) {
    found.push(`the header takes ${Math.round(header.getBoundingClientRect().height)} of ${window.innerHeight} px`);
  }
  return found;
}
