#pragma once

namespace varnel {

// Makes every scroll area answer accessibility clients through an interface that tells the same
// children as Qt's own (the viewport, then each scroll bar and the corner widget while shown) but
// answers an index out of range with no child. Qt 6.4's interface takes the index unchecked: a
// screen reader that read the child count before a scroll bar went away (the content got shorter
// as rows were hidden) and then asks for the last child makes it read past its list, and the
// application dies. Call once, after the QApplication is made; it applies to scroll areas whose
// interface is made from then on.
void installScrollAreaAccessibility();

} // namespace varnel
