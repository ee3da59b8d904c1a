# sys.exit with an integer too large for a machine word ends the program quietly (the status is
# truncated, nothing is raised while it is read).
import sys
print("start")
sys.exit(2 ** 40 + 3)
