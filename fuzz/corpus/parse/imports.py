import sys
import os.path as osp, time
from . import sibling
from ..pkg.mod import (alpha as a, beta,
                       gamma)
from collections import *
del sys.modules["x"], a
print(sys.argv[1:], sep="", end="\n")
