"""Where the SDK's libraries lie relative to this package.

`cmake --install` replaces this file with one that names the installed
library folder, and the wheel with one that names its own `_lib` folder; a
package installed with pip from the source tree, or run from it, finds the
libraries as qvd300._native describes.
"""
from typing import Optional

# Relative to the package folder, or None when neither cmake nor the wheel wrote it.
LIBRARY_DIR: Optional[str] = None
