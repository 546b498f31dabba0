# fish completion for fyldra
complete -c fyldra -l dry-run -d 'Perform no operations on the filesystem'
complete -c fyldra -s h -l help -d 'Prints help information'
complete -c fyldra -l no-brace-output -d 'Disable brace notation for output'
complete -c fyldra -s i -d 'Prompt once before operating'
complete -c fyldra -s q -l quiet -d 'Decrease verbosity'
complete -c fyldra -s V -l version -d 'Prints version information'
complete -c fyldra -s v -l verbose -d 'Increase verbosity'
complete -c fyldra -l argument-file -r -F -d 'File to source arguments from'
complete -c fyldra -s m -l min-size -x -d 'Minimum file size to be considered for hardlinking'
complete -c fyldra -s s -l separator -x -d 'Separator between sets of targets'
complete -c fyldra -F
