"""Where the SDK's libraries lie relative to this package.

`cmake --install` replaces this file with one that names the installed
library folder; a package installed with pip or run from the source tree
finds the libraries as qvd300._native describes.
"""
from typing import Optional

# Relative to the package folder, or None when the package was not installed by cmake.
LIBRARY_DIR: Optional[str] = None
