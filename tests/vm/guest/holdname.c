/* Sleeps until killed. Started with argument 0 set to another program's name, it makes that
 * name show up as one more running process (for pidof), the way a running instance does. */
#include <unistd.h>
int main(void)
{
	for (;;)
		pause();
}
