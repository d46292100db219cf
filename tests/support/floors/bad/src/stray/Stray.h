/* Forward-declares Stray as an incomplete type and includes nothing else. */
class Stray;
