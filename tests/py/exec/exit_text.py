# sys.exit with a text ends the program at once and shows the text on the error channel.
import sys
print("running")
try:
    sys.exit(4)
except SystemExit as e:
    print("caught", e.args)
sys.exit("stopped here")
print("never")
